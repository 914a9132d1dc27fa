; MMC3 banks: 16 PRG banks of 8 KB (tagged at offset $1FF0) in both PRG modes, 64 CHR
; banks of 1 KB (each starting with its number) in both CHR modes, and mirroring.
.include "testlib.inc"
  ines_header 8, 8, 4, 0
  TAGGED_BANKS 15, $2000, 0
.org $E000
.macro BANK reg, value
  lda #reg
  sta $8000
  lda #value
  sta $8001
.endmacro
.macro EXPECT_MEM addr, value, text
  lda addr
  EXPECT_A value, text
.endmacro
.macro EXPECT_CHR hi, value, text
  ldy #hi
  jsr ppu_peek
  EXPECT_A value, text
.endmacro

reset:
  TEST_INIT
  BANK 6, 3
  BANK 7, 9
  EXPECT_MEM $9FF0, 3, "mmc3 r6 at 8000"
  EXPECT_MEM $BFF0, 9, "mmc3 r7 at a000"
  EXPECT_MEM $DFF0, 14, "mmc3 second last at c000"
  EXPECT_MEM $FFF0, 15, "mmc3 last at e000"
  BANK $46, 5
  EXPECT_MEM $9FF0, 14, "mmc3 mode 1 second last at 8000"
  EXPECT_MEM $DFF0, 5, "mmc3 mode 1 r6 at c000"
  BANK 6, 17
  EXPECT_MEM $9FF0, 1, "mmc3 bank wraps"
  ; CHR mode 0: two 2 KB banks at $0000, four 1 KB at $1000
  BANK 0, 9
  BANK 1, 20
  BANK 2, 40
  BANK 5, 63
  EXPECT_CHR $00, 8, "mmc3 r0 even half"
  EXPECT_CHR $04, 9, "mmc3 r0 odd half"
  EXPECT_CHR $08, 20, "mmc3 r1"
  EXPECT_CHR $10, 40, "mmc3 r2 at 1000"
  EXPECT_CHR $1C, 63, "mmc3 r5 at 1c00"
  BANK $80, 9                     ; CHR mode 1: the halves swap
  EXPECT_CHR $10, 8, "mmc3 chr mode 1 r0 at 1000"
  EXPECT_CHR $00, 40, "mmc3 chr mode 1 r2 at 0000"
  BANK 0, 9
  ; mirroring: 0 vertical, 1 horizontal
  lda #0
  sta $A000
  lda #$20
  sta PPUADDR
  lda #0
  sta PPUADDR
  lda #$3D
  sta PPUDATA
  EXPECT_CHR $28, $3D, "mmc3 vertical"
  lda #1
  sta $A000
  EXPECT_CHR $24, $3D, "mmc3 horizontal"
  jmp test_pass
  TEST_FIXED_BANK_END 15
.repeat 64, n
  .byte n
  .res $3FF, 0
.endrepeat
