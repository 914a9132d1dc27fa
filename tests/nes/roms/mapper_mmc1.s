; MMC1 on a 512 KB board with CHR-RAM: 32 banks of 16 KB (tagged at $3FF0) in every PRG
; mode, the outer half chosen by CHR register 0 bit 4, CHR in 4 KB and 8 KB modes,
; mirroring, and the rule that the second of two writes on consecutive cycles is ignored.
; Code lives in bank 15, fixed at $C000 while the outer half is 0; the probe runs from RAM.
.include "testlib.inc"
  ines_header 32, 0, 1, 0
rwrite = $0400
p_control = $20
p_chr0 = $21
p_prg = $22
r_lo = $23
r_hi = $24
  TAGGED_BANKS 15, $4000, 0
.org $C000
reset:
  TEST_INIT
  ldx #ram_end - ram_rom
: lda ram_rom - 1, x
  sta rwrite - 1, x
  dex
  bne :-
  ldx #0
row:
  lda cases, x
  sta p_control
  lda cases + 1, x
  sta p_chr0
  lda cases + 2, x
  sta p_prg
  jsr probe
  lda r_lo
  cmp cases + 3, x
  beq :+
  FAIL "mmc1 prg bank at 8000"
: lda r_hi
  cmp cases + 4, x
  beq :+
  FAIL "mmc1 prg bank at c000"
: txa
  clc
  adc #5
  tax
  cpx #cases_end - cases
  bne row
  ; CHR-RAM in 4 KB mode: $0000 shows bank chr0, $1000 bank chr1
  lda #$1C
  ldx #$80
  jsr rwrite
  lda #0
  ldx #$A0
  jsr rwrite
  lda #1
  ldx #$C0
  jsr rwrite
  lda #$A0
  ldy #$00
  jsr ppu_poke
  lda #$A1
  ldy #$10
  jsr ppu_poke
  lda #1
  ldx #$A0
  jsr rwrite
  ldy #$00
  jsr ppu_peek
  EXPECT_A $A1, "mmc1 chr 4k bank"
  lda #$0C                        ; 8 KB mode: chr0 1 is the pair 0-1
  ldx #$80
  jsr rwrite
  ldy #$00
  jsr ppu_peek
  EXPECT_A $A0, "mmc1 chr 8k mode"
  ; mirroring: 2 vertical ($2800 is $2000), 3 horizontal ($2400 is $2000)
  lda #$0E
  ldx #$80
  jsr rwrite
  lda #$5E
  ldy #$20
  jsr ppu_poke
  ldy #$28
  jsr ppu_peek
  EXPECT_A $5E, "mmc1 vertical mirroring"
  lda #$0F
  ldx #$80
  jsr rwrite
  ldy #$24
  jsr ppu_peek
  EXPECT_A $5E, "mmc1 horizontal mirroring"
  ; consecutive writes: INC on a zero byte writes 0 then 1; only the 0 counts
  lda #$80
  sta $8000
  inc zero_byte
  lda #1
  sta $E000
  lsr
  sta $E000
  sta $E000
  sta $E000
  lda $BFF0
  EXPECT_A 2, "mmc1 consecutive write ignored"
  jmp test_pass

probe:
  txa
  pha
  jsr probe_ram - ram_rom + rwrite
  pla
  tax
  rts


; control, chr0, prg, tag at $8000, tag at $C000
cases:
  .byte $0C, $00, $03, 3, 15      ; fix last: switch $8000
  .byte $0C, $10, $03, 19, 31     ; ... in the upper 256 KB
  .byte $08, $00, $05, 0, 5       ; fix first: switch $C000
  .byte $08, $10, $05, 16, 21
  .byte $00, $00, $06, 6, 7       ; 32 KB
  .byte $04, $00, $07, 6, 7       ; 32 KB ignores bit 0
  .byte $0C, $00, $1F, 15, 15     ; bit 4 of the PRG register is not a bank bit
cases_end:

; Copied to RAM: the serial write (A = value, X = page of the register) and the probe.
ram_rom:
  stx rwrite + (store - ram_rom) + 2
  ldx #5
store:
  sta $8000
  lsr
  dex
  bne store
  rts
probe_ram:
  lda p_control
  ldx #$80
  jsr rwrite
  lda p_chr0
  ldx #$A0
  jsr rwrite
  lda p_prg
  ldx #$E0
  jsr rwrite
  lda $BFF0
  sta r_lo
  lda $FFF0
  sta r_hi
  lda #$0C
  ldx #$80
  jsr rwrite
  lda #0
  ldx #$A0
  jsr rwrite
  lda #0
  ldx #$E0
  jsr rwrite
  rts
ram_end:

zero_byte: .byte 0
  TEST_FIXED_BANK_END 15
  TAGGED_BANKS 16, $4000, 16
