-- Run by the fceux comparison: after 30 frames, writes pulse 1's frequency (Hz) as fceux
-- reports it to NES_DUMP. (This fceux build writes no file for --soundrecord.)
for i = 1, 30 do emu.frameadvance() end
local f = io.open(os.getenv("NES_DUMP"), "w")
f:write(string.format("%.4f\n", sound.get().rp2a03.square1.frequency))
f:close()
emu.exit()
