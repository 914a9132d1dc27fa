; NROM-128: one 16 KB bank seen at $8000 and $C000, CHR-ROM, PRG-RAM at $6000.
.include "testlib.inc"
  ines_header 1, 1, 0, 0
.org $C000
reset:
  TEST_INIT
  lda $BFF0
  EXPECT_A $5A, "16k bank mirrored at 8000"
  ldy #0
  jsr ppu_peek
  EXPECT_A $C8, "chr rom tag"
  lda #$3C
  sta $7FFF
  lda $7FFF
  EXPECT_A $3C, "prg ram"
  jmp test_pass
  TEST_FIXED_BANK_END $5A
.byte $C8
.res 8191, 0
