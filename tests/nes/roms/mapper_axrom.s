; AxROM: four 32 KB banks (tagged at $FFF0) and one-screen mirroring chosen by bit 4.
; The bank probe runs from RAM, since the whole window moves.
.include "testlib.inc"
  ines_header 8, 0, 7, 0
probe = $0400
.org $8000
reset:
  TEST_INIT
  ldx #probe_end - probe_rom
: lda probe_rom - 1, x
  sta probe - 1, x
  dex
  bne :-
  ldx #0
: txa
  jsr probe
  sta $20
  cpx $20
  beq :+
  FAIL "axrom bank"
: inx
  cpx #4
  bne :--
  ; one screen: page 1 gets $11, page 0 $22
  lda #$10
  sta $8000
  lda #$20
  sta PPUADDR
  lda #0
  sta PPUADDR
  lda #$11
  sta PPUDATA
  lda #$00
  sta $8000
  lda #$20
  sta PPUADDR
  lda #0
  sta PPUADDR
  lda #$22
  sta PPUDATA
  lda #$2C
  sta PPUADDR
  lda #0
  sta PPUADDR
  lda PPUDATA
  lda PPUDATA
  EXPECT_A $22, "one screen page 0 everywhere"
  lda #$10
  sta $8000
  lda #$24
  sta PPUADDR
  lda #0
  sta PPUADDR
  lda PPUDATA
  lda PPUDATA
  EXPECT_A $11, "one screen page 1"
  lda #0
  sta $8000
  jmp test_pass

; A = bank; returns its tag in A, bank 0 mapped again.
probe_rom:
  sta $8000
  ldy $FFF0
  lda #0
  sta $8000
  tya
  rts
probe_end:
  TEST_FIXED_BANK_END 0
  TAGGED_BANKS 3, $8000, 1
