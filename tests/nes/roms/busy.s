; A busy program for the benchmark and the picture check: MMC3, both layers, 64 moving
; sprites, horizontal scrolling, all five sound channels, and a split at line 120 where
; the IRQ handler changes the scroll and the background's pattern bank.
.include "testlib.inc"
  ines_header 2, 1, 4, 0
oam = $0200
frame = $10
scroll = $11
note = $12
dx = $0300            ; 64 x velocities
dy = $0340            ; 64 y velocities

.org $8000
.res $4000, $EA        ; banks 0 and 1 (8 KB each), unused
.org $C000
dmc_sample:
.byte $AA, $55, $F0, $0F, $CC, $33, $FF, $00, $AA, $55, $F0, $0F, $CC, $33, $FF, $00, $81
reset:
  sei
  cld
  ldx #$FF
  txs
  inx
  stx PPUCTRL
  stx PPUMASK
  stx $4010
  lda #$40
  sta $4017
  txa                   ; RAM cleared: runs start alike whatever power-on left
: sta $00, x
  sta $0100, x
  sta $0200, x
  sta $0300, x
  sta $0400, x
  sta $0500, x
  sta $0600, x
  sta $0700, x
  inx
  bne :-
  bit PPUSTATUS
: bit PPUSTATUS
  bpl :-
: bit PPUSTATUS
  bpl :-
  ; MMC3: CHR mode 0, R0 = 0, R1 = 2 (background $0000-$0FFF), R2..R5 = 4..7 (sprites)
  ldx #0
: stx $8000
  lda chr_banks, x
  sta $8001
  inx
  cpx #6
  bne :-
  lda #1
  sta $A000             ; horizontal mirroring: two nametables side by side need vertical
  lda #0
  sta $A000
  ; palette
  lda #$3F
  sta PPUADDR
  lda #0
  sta PPUADDR
  ldx #0
: lda palette, x
  sta PPUDATA
  inx
  cpx #32
  bne :-
  ; two nametables: tile (x + 2y) & 127, attributes varied
  lda #$20
  sta PPUADDR
  lda #0
  sta PPUADDR
  ldy #0                ; row
row:
  ldx #0
: txa
  clc
  adc row_base, y
  and #$7F
  sta PPUDATA
  inx
  cpx #32
  bne :-
  iny
  cpy #30
  bne row
  ldx #0
: txa
  eor #$5A
  sta PPUDATA
  inx
  cpx #64
  bne :-
  ; nametable $2400: the same rows, shifted
  ldy #0
row2:
  ldx #0
: txa
  eor row_base, y
  and #$7F
  sta PPUDATA
  inx
  cpx #32
  bne :-
  iny
  cpy #30
  bne row2
  ldx #0
: txa
  sta PPUDATA
  inx
  cpx #64
  bne :-
  ; 64 sprites, spread out, each with its own velocity
  ldx #0
: txa
  asl
  asl
  tay
  txa
  asl
  asl
  asl
  clc
  adc index_y, x
  sta oam, y            ; y
  txa
  and #3
  sta oam + 1, y        ; tile
  txa
  and #3
  sta oam + 2, y        ; palette
  txa
  asl
  asl
  asl
  asl
  asl
  clc
  adc index_x, x
  sta oam + 3, y        ; x
  txa
  and #3
  clc
  adc #1
  sta dx, x
  txa
  lsr
  and #1
  asl
  sec
  sbc #1
  sta dy, x             ; +1 or -1
  inx
  cpx #64
  bne :-
  ; sound: every channel on
  lda #$1F
  sta $4015
  lda #$BF
  sta $4000
  lda #$7F
  sta $4004
  lda #$FF
  sta $4008
  lda #$3C
  sta $400C
  lda #$04
  sta $400E
  lda #$08
  sta $400F
  lda #$4F              ; loop, fastest rate
  sta $4010
  lda #(dmc_sample - $C000) / 64
  sta $4012
  lda #1
  sta $4013
  lda #$10
  sta $4015
  lda #$1F
  sta $4015
  jsr play_note
  cli
  lda #$88              ; NMI on, sprites at $1000
  sta PPUCTRL
  lda #$1E
  sta PPUMASK
main:
  jsr wait_nmi
  inc frame
  inc scroll
  ldx #0
move:
  txa
  asl
  asl
  tay
  lda oam + 3, y
  clc
  adc dx, x
  sta oam + 3, y
  lda oam, y
  clc
  adc dy, x
  sta oam, y
  cmp #8
  bcc flip
  cmp #216
  bcc :+
flip:
  lda dy, x
  eor #$FF
  clc
  adc #1
  sta dy, x
: inx
  cpx #64
  bne move
  lda frame
  and #7
  bne main
  jsr play_note
  jmp main

play_note:
  inc note
  lda note
  and #7
  tax
  lda notes, x
  sta $4002
  lsr
  sta $4006
  lda #$08
  sta $4003
  sta $4007
  lda notes, x
  sta $400A
  lda #$09
  sta $400B
  rts

nmi:
  pha
  txa
  pha
  lda #0
  sta OAMADDR
  lda #>oam
  sta $4014
  lda #0                 ; top half: background bank 0
  sta $8000
  sta $8001
  lda scroll
  sta PPUSCROLL
  lda #0
  sta PPUSCROLL
  lda #$88
  sta PPUCTRL
  lda #119
  sta $C000
  sta $C001
  sta $E000
  sta $E001
  inc nmi_count
  pla
  tax
  pla
  rti

irq:
  pha
  sta $E000             ; acknowledge, and no more this frame
  lda #0
  sec
  sbc scroll
  sta PPUSCROLL          ; the bottom half scrolls the other way ...
  sta PPUSCROLL
  lda #0
  sta $8000
  lda #2                 ; ... with the other background tiles
  sta $8001
  pla
  rti

chr_banks: .byte 0, 2, 4, 5, 6, 7
index_y:
.repeat 64, i
  .byte (i * 37 + 16) & $7F
.endrepeat
index_x:
.repeat 64, i
  .byte (i * 3 + 7) & $FF
.endrepeat
row_base:
.repeat 30, i
  .byte (i * 2) & $7F
.endrepeat
notes: .byte $FD, $E1, $C9, $BD, $A9, $96, $86, $7E
palette:
.byte $0F, $11, $21, $31, $0F, $16, $26, $36, $0F, $19, $29, $39, $0F, $13, $23, $33
.byte $0F, $27, $17, $07, $0F, $2A, $1A, $0A, $0F, $21, $11, $01, $0F, $24, $14, $04
  TEST_LIBRARY
  TEST_VECTORS

; CHR: background tiles 0-127 (stripes and steps), 128-255 (checks), sprite tiles at $1000.
.repeat 128, t
  .repeat 8, r
    .byte (($FF >> ((r + t) & 7)) ^ (t * 5)) & $FF
  .endrepeat
  .repeat 8, r
    .byte ((1 << ((t + r) & 7)) | (t & $C3)) & $FF
  .endrepeat
.endrepeat
.repeat 128, t
  .repeat 8, r
    .byte ((r & 2) * $33 ^ t) & $FF
  .endrepeat
  .repeat 8, r
    .byte (((r + t) & 4) * $3F) & $FF
  .endrepeat
.endrepeat
.repeat 256, t
  .byte $3C, $7E, $FF, $FF, $FF, $FF, $7E, $3C
  .byte $00, $3C, $66, $5A, $5A, $66, $3C, (t & 3) * $11
.endrepeat
