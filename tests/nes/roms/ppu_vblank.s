; Vblank: the flag and its clear on read, one NMI a frame, and the frame's length in CPU
; cycles (29780.7) counted by an 11-cycle loop between two NMIs.
.include "testlib.inc"
  ines_header 1, 1, 0, 0
count = $20
.org $C000
reset:
  TEST_INIT
: bit PPUSTATUS
  bpl :-
  lda PPUSTATUS
  and #$80
  EXPECT_A $00, "reading clears vblank"
  lda #$80
  sta PPUCTRL
  jsr wait_nmi
  lda nmi_count
  sta count
  ldx #0
: dex
  bne :-                          ; about 1300 cycles: no second NMI yet
  lda nmi_count
  cmp count
  beq :+
  FAIL "one nmi per frame"
: EXPECT_FRAME_LOOPS 2707, "frame length"
  jmp test_pass

  TEST_HANDLERS
  TEST_LIBRARY
  TEST_VECTORS
.res 8192, 0
