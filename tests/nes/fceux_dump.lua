-- Run by the fceux comparison: writes, after each of NES_FRAMES frames, the 2 KB of CPU RAM
-- and the 8 KB at $6000, then the last frame's 256x240 colour numbers, to NES_DUMP.
local out = io.open(os.getenv("NES_DUMP"), "wb")
local frames = tonumber(os.getenv("NES_FRAMES"))
for f = 1, frames do
  emu.frameadvance()
  local t = {}
  for a = 0, 0x7FF do t[#t + 1] = string.char(memory.readbyte(a)) end
  for a = 0x6000, 0x7FFF do t[#t + 1] = string.char(memory.readbyte(a)) end
  out:write(table.concat(t))
end
local t = {}
for y = 0, 239 do
  for x = 0, 255 do
    local r, g, b, p = emu.getscreenpixel(x, y, true)
    t[#t + 1] = string.char((p or 255) % 256)
  end
end
out:write(table.concat(t))
out:close()
emu.exit()
