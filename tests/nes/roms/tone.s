; A steady tone for the frequency comparison: pulse 1 at period 253 (440.4 Hz on NTSC),
; half duty, constant volume, length halted.
.include "testlib.inc"
  ines_header 1, 1, 0, 0
.org $C000
reset:
  TEST_INIT
  lda #$01
  sta $4015
  lda #$BF
  sta $4000
  lda #$08
  sta $4001
  lda #253
  sta $4002
  lda #$08
  sta $4003
  jmp *
  TEST_HANDLERS
  TEST_LIBRARY
  TEST_VECTORS
.res 8192, 0
