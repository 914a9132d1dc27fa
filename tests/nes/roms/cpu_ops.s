; Opcodes and flags: arithmetic, logic, shifts, stack and the combined (unofficial) opcodes,
; and open bus.
.include "testlib.inc"
  ines_header 2, 1, 0, 0
.org $8000
reset:
  TEST_INIT
  ; ADC: carry and overflow
  clc
  lda #$50
  adc #$50
  EXPECT_A $A0, "adc value"
  EXPECT_P $C3, $C0, "adc overflow flags"
  sec
  lda #$FF
  adc #$00
  EXPECT_A $00, "adc carry in"
  EXPECT_P $C3, $03, "adc carry out"
  ; SBC: borrow and overflow; decimal mode is ignored
  sed
  sec
  lda #$10
  sbc #$01
  cld
  EXPECT_A $0F, "sbc without decimal"
  sec
  lda #$80
  sbc #$01
  EXPECT_A $7F, "sbc value"
  EXPECT_P $C3, $41, "sbc overflow flags"
  ; compare
  lda #$40
  cmp #$41
  EXPECT_P $83, $80, "cmp less"
  ldx #$41
  cpx #$41
  EXPECT_P $83, $03, "cpx equal"
  ; shifts and rotates through memory
  lda #$81
  sta $10
  asl $10
  lda $10
  EXPECT_A $02, "asl zp"
  sec
  ror $10
  lda $10
  EXPECT_A $81, "ror zp"
  EXPECT_P $01, $00, "ror carry"
  ; BIT copies bits 7 and 6
  lda #$C0
  sta $11
  lda #$01
  bit $11
  EXPECT_P $C2, $C2, "bit flags"
  ; stack
  lda #$5A
  pha
  lda #0
  pla
  EXPECT_A $5A, "pha pla"
  lda #$FF
  pha
  plp
  php
  pla
  EXPECT_A $FF, "php sets break bits"
  lda #$04
  pha
  plp
  ; indirect jump page wrap
  lda #<jmp_ok
  sta $02FF
  lda #>jmp_ok
  sta $0200
  lda #$EE
  sta $0300
  jmp ($02FF)
  FAIL "jmp indirect wrap"
jmp_ok:
  ; zero-page indexing wraps
  lda #$77
  sta $05
  ldx #$06
  lda $FF, x
  EXPECT_A $77, "zp,x wraps"
  ; (ind),y across a page
  lda #$F0
  sta $20
  lda #$02
  sta $21
  lda #$99
  sta $0310
  ldy #$20
  lda ($20), y
  EXPECT_A $99, "(ind),y page cross"
  ; LAX and SAX
  lda #$3C
  sta $30
  .byte $A7, $30          ; lax $30
  cpx #$3C
  beq :+
  FAIL "lax sets x"
: lda #$F0
  ldx #$3C
  .byte $87, $31          ; sax $31
  lda $31
  EXPECT_A $30, "sax"
  ; DCP and ISC
  lda #$10
  sta $32
  lda #$0F
  .byte $C7, $32          ; dcp $32
  EXPECT_P $03, $03, "dcp compares"
  lda $32
  EXPECT_A $0F, "dcp decrements"
  lda #$FF
  sta $33
  sec
  lda #$05
  .byte $E7, $33          ; isc $33: $33 = 0, a = 5 - 0
  EXPECT_A $05, "isc"
  ; SLO, RLA, SRE, RRA
  lda #$41
  sta $34
  lda #$01
  .byte $07, $34          ; slo: $34 = $82, a = $83
  EXPECT_A $83, "slo"
  lda #$81
  sta $35
  clc
  lda #$FF
  .byte $27, $35          ; rla: $35 = $02, c = 1, a = $02
  EXPECT_A $02, "rla"
  lda #$03
  sta $36
  lda #$FF
  .byte $47, $36          ; sre: $36 = $01, c = 1, a = $FE
  EXPECT_A $FE, "sre"
  lda #$02
  sta $37
  sec
  lda #$10
  .byte $67, $37          ; rra: $37 = $81, c = 0, a = $91
  EXPECT_A $91, "rra"
  ; immediate combinations
  lda #$FF
  .byte $0B, $80          ; anc
  EXPECT_P $81, $81, "anc carry"
  lda #$FF
  .byte $4B, $03          ; alr: (a & 3) >> 1
  EXPECT_A $01, "alr"
  sec
  lda #$FF
  .byte $6B, $FF          ; arr: $FF, c = 1, v = 0
  EXPECT_A $FF, "arr value"
  EXPECT_P $41, $01, "arr flags"
  lda #$F0
  ldx #$3F
  .byte $CB, $10          ; axs: x = ($F0 & $3F) - $10 = $20
  cpx #$20
  beq :+
  FAIL "axs"
: sec
  lda #$10
  .byte $EB, $01          ; sbc $EB
  EXPECT_A $0F, "sbc eb"
  ; NOPs of each length leave the registers alone
  lda #$12
  .byte $1A, $80, $FF, $04, $00, $14, $00, $0C, $00, $00, $1C, $00, $00
  EXPECT_A $12, "nops"
  ; nothing answers at $5000: the read sees the bus's last value, the address's high byte
  lda $5000
  EXPECT_A $50, "open bus"
  ; BRK pushes the break flag and returns after its padding byte
  lda #0
  sta $40
  brk
  .byte $00
  lda $40
  EXPECT_A $30, "brk pushes break"
  jmp test_pass

irq:
  pla
  pha
  and #$30
  sta $40
  rti
nmi:
  inc nmi_count
  rti
  TEST_LIBRARY
  TEST_VECTORS
.res 8192, 0
