"""Writes the frozen module of the built-in cartridge from its assembled image."""
import sys

name, image, out = sys.argv[1], sys.argv[2], sys.argv[3]
with open(image, 'rb') as f:
    rom = f.read()
lines = ['"""The built-in cartridge "%s" (generated at build time from nes/roms)."""' % name,
         'NAME = %r' % name, 'ROM = bytes.fromhex(']
for i in range(0, len(rom), 64):
    lines.append('    %r' % rom[i:i + 64].hex())
lines.append(')')
with open(out, 'w') as f:
    f.write('\n'.join(lines) + '\n')
