; PAL timing: 312 lines of 341 dots at 3.2 dots a cycle, 33247.5 cycles a frame:
; an 11-cycle loop runs 3022 times between two NMIs.
.include "testlib.inc"
  ines_header 1, 1, 0, 0
.org $C000
reset:
  TEST_INIT
  lda #$80
  sta PPUCTRL
  EXPECT_FRAME_LOOPS 3022, "pal frame length"
  jmp test_pass
  TEST_HANDLERS
  TEST_LIBRARY
  TEST_VECTORS
.res 8192, 0
