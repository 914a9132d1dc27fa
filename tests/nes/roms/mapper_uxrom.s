; UxROM: eight 16 KB banks (each tagged with its number at offset $3FF0) switched at
; $8000, the last fixed at $C000; 8 KB CHR-RAM.
.include "testlib.inc"
  ines_header 8, 0, 2, 0
  TAGGED_BANKS 7, $4000, 0
.org $C000
reset:
  TEST_INIT
  ldx #0
: stx $8000
  txa
  cmp $BFF0
  beq :+
  FAIL "uxrom switchable bank"
: lda $FFF0
  EXPECT_A 7, "uxrom fixed bank"
  inx
  cpx #8
  bne :--
  lda #9
  sta $8000
  lda $BFF0
  EXPECT_A 1, "bank numbers wrap"
  lda #$6B
  ldy #0
  jsr ppu_poke
  jsr ppu_peek
  EXPECT_A $6B, "chr ram"
  jmp test_pass
  TEST_FIXED_BANK_END 7
