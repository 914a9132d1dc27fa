; The pad: strobe, then 8 bits A B SELECT START UP DOWN LEFT RIGHT, then 1s.
; The test holds $A5 (A, SELECT, DOWN, RIGHT).
.include "testlib.inc"
  ines_header 1, 1, 0, 0
bits = $20
.org $C000
reset:
  TEST_INIT
  lda #1
  sta $4016
  lda #0
  sta $4016
  ldx #8
: lda $4016
  lsr
  ror bits
  dex
  bne :-
  lda bits
  EXPECT_A $A5, "eight button bits"
  lda $4016
  and #1
  EXPECT_A $01, "ninth read is 1"
  lda $4016
  and #1
  EXPECT_A $01, "tenth read is 1"
  ; while the strobe is high every read gives A
  lda #1
  sta $4016
  lda $4016
  and #1
  EXPECT_A $01, "strobe high reads A"
  lda $4016
  and #1
  EXPECT_A $01, "strobe high reads A again"
  lda #0
  sta $4016
  lda $4017
  and #1
  EXPECT_A $00, "second port empty"
  jmp test_pass
nmi:
irq:
  rti
  TEST_LIBRARY
  TEST_VECTORS
.res 8192, 0
