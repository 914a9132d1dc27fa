; CNROM: 32 KB PRG, four 8 KB CHR banks (each starting with its number) switched at $8000.
.include "testlib.inc"
  ines_header 2, 4, 3, 0
.org $8000
reset:
  TEST_INIT
  ldx #0
: stx $8000
  ldy #$10
  jsr ppu_peek
  sta $20
  cpx $20
  beq :+
  FAIL "cnrom chr bank"
: inx
  cpx #4
  bne :--
  jmp test_pass
  TEST_HANDLERS
  TEST_LIBRARY
  TEST_VECTORS
.repeat 4, n
  .res $1000, 0
  .byte n
  .res $0FFF, 0
.endrepeat
