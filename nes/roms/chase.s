; chase: the console's built-in game. Steer the square with the pad, eat the dots and keep
; away from the three rings that chase you. One 16 KB program bank, one 8 KB tile bank,
; mapper 0, no battery. Sound: the bass on the triangle, a tune on pulse 2, a blip on pulse 1
; for every dot and a noise crash when a ring catches you.

; --- the header ---------------------------------------------------------------------------
  .byte "NES", $1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

; --- variables (zero page) ----------------------------------------------------------------
px      = $00       ; player x, y
py      = $01
cx      = $02       ; three chasers: x at cx..cx+2, y at cy..cy+2
cy      = $05
dotx    = $08
doty    = $09
score   = $0A       ; three decimal digits, hundreds first
frame   = $0D
seed    = $0E
nmi_ok  = $0F
buttons = $10       ; bit 7 A, 6 B, 5 select, 4 start, 3 up, 2 down, 1 left, 0 right
note    = $11       ; tune position
tick    = $12       ; frames into the tune step
tmp     = $13
caught  = $14       ; frames left of the caught pause
oam     = $0200

.org $C000
reset:
  sei
  cld
  ldx #$40
  stx $4017         ; no frame interrupt
  ldx #$FF
  txs
  inx
  stx $2000
  stx $2001
  stx $4010
: bit $2002
  bpl :-
  txa
clear:
  sta $00,x
  sta $0100,x
  sta $0300,x
  sta $0400,x
  sta $0500,x
  sta $0600,x
  sta $0700,x
  inx
  bne clear
  lda #$FF          ; every sprite off screen
: sta oam,x
  inx
  bne :-
: bit $2002
  bpl :-

  ; palettes
  lda #$3F
  sta $2006
  lda #$00
  sta $2006
  ldx #0
: lda palette,x
  sta $2007
  inx
  cpx #32
  bne :-

  ; the field: a border of bricks round a dotted floor
  lda #$20
  sta $2006
  lda #$00
  sta $2006
  ldy #0            ; row
row:
  ldx #0            ; column
col:
  lda #5            ; floor
  cpy #2
  bcc brick
  cpy #28
  bcs brick
  cpx #0
  beq brick
  cpx #31
  bne put
brick:
  lda #4
put:
  sta $2007
  inx
  cpx #32
  bne col
  iny
  cpy #30
  bne row
  lda #0            ; attributes
  ldx #64
: sta $2007
  dex
  bne :-

  ; sound: every tone channel on
  lda #$0F
  sta $4015
  lda #$08
  sta $4001
  sta $4005

  lda #$5A
  sta seed
  jsr new_game

  lda #$80          ; NMI on, sprites from tiles at $0000
  sta $2000
  lda #$1E
  sta $2001

main:
  lda nmi_ok
  beq main
  lda #0
  sta nmi_ok
  inc frame
  jsr read_pad
  jsr music
  lda caught
  beq play
  dec caught
  bne draw
  jsr new_game
  jmp draw
play:
  jsr move_player
  jsr move_chasers
  jsr eat_dot
  jsr check_caught
draw:
  jsr draw_sprites
  jmp main

; --- game ---------------------------------------------------------------------------------
new_game:
  lda #124
  sta px
  lda #120
  sta py
  lda #24
  sta cx
  sta cy
  lda #224
  sta cx+1
  lda #32
  sta cy+1
  lda #124
  sta cx+2
  lda #200
  sta cy+2
  lda #0
  sta score
  sta score+1
  sta score+2
  jmp place_dot

; a pseudo-random byte in A (8-bit Galois shift register)
random:
  lda seed
  asl a
  bcc :+
  eor #$1D
: sta seed
  rts

place_dot:
  jsr random
  and #$BF
  clc
  adc #24
  sta dotx
  jsr random
  and #$7F
  clc
  adc #40
  sta doty
  rts

read_pad:
  lda #1
  sta $4016
  lda #0
  sta $4016
  ldx #8
: lda $4016
  lsr a
  rol buttons
  dex
  bne :-
  rts

move_player:
  lda buttons
  and #$08          ; up
  beq :+
  lda py
  cmp #18
  bcc :+
  dec py
  dec py
: lda buttons
  and #$04          ; down
  beq :+
  lda py
  cmp #214
  bcs :+
  inc py
  inc py
: lda buttons
  and #$02          ; left
  beq :+
  lda px
  cmp #10
  bcc :+
  dec px
  dec px
: lda buttons
  and #$01          ; right
  beq :+
  lda px
  cmp #238
  bcs :+
  inc px
  inc px
: rts

; each ring steps toward the player on two frames of three
move_chasers:
  ldx #0
mc_loop:
  txa
  clc
  adc frame
  sta tmp
: lda tmp
  sec
  sbc #3
  bcc :+
  sta tmp
  jmp :-
: lda tmp
  cmp #2
  beq mc_next
  lda cx,x
  cmp px
  beq mc_y
  bcs :+
  inc cx,x
  jmp mc_y
: dec cx,x
mc_y:
  lda cy,x
  cmp py
  beq mc_next
  bcs :+
  inc cy,x
  jmp mc_next
: dec cy,x
mc_next:
  inx
  cpx #3
  bne mc_loop
  rts

; carry clear when |A - tmp| < 8
near:
  sec
  sbc tmp
  bcs :+
  eor #$FF
  adc #1
: cmp #8
  rts

eat_dot:
  lda dotx
  sta tmp
  lda px
  jsr near
  bcs :+
  lda doty
  sta tmp
  lda py
  jsr near
  bcs :+
  jsr add_point
  jsr place_dot
  lda #$86          ; blip on pulse 1, rising
  sta $4000
  lda #$B2
  sta $4001
  lda #$70
  sta $4002
  lda #$08
  sta $4003
: rts

add_point:
  ldx #2
: inc score,x
  lda score,x
  cmp #10
  bne :+
  lda #0
  sta score,x
  dex
  bpl :-
: rts

check_caught:
  ldx #0
cc_loop:
  lda cx,x
  sta tmp
  lda px
  jsr near
  bcs cc_next
  lda cy,x
  sta tmp
  lda py
  jsr near
  bcs cc_next
  lda #$0F          ; the crash on the noise channel
  sta $400C
  lda #$0C
  sta $400E
  lda #$18
  sta $400F
  lda #60
  sta caught
  rts
cc_next:
  inx
  cpx #3
  bne cc_loop
  rts

; --- the tune: a bass note every 32 frames, a melody note every 8 ---------------------------
music:
  inc tick
  lda tick
  and #$07
  bne done_music
  lda tick
  and #$1F
  bne melody
  lda note
  lsr a
  lsr a
  and #$03
  tax
  lda #$C0          ; triangle: linear counter held long
  sta $4008
  lda bass_lo,x
  sta $400A
  lda bass_hi,x
  ora #$08
  sta $400B
melody:
  lda note
  and #$0F
  tax
  lda tune_lo,x
  beq rest
  sta $4006
  lda #$84          ; half duty, fading
  sta $4004
  lda #$08
  sta $4007
rest:
  inc note
done_music:
  rts

draw_sprites:
  ; 0: the player, 1-3: the rings, 4: the dot, 5-7: the score
  lda py
  sta oam+0
  lda #1
  sta oam+1
  lda #0
  sta oam+2
  lda px
  sta oam+3
  ldx #0
  ldy #4
: lda cy,x
  sta oam,y
  lda #2
  sta oam+1,y
  lda #1
  sta oam+2,y
  lda cx,x
  sta oam+3,y
  iny
  iny
  iny
  iny
  inx
  cpx #3
  bne :-
  lda doty
  sta oam+16
  lda #3
  sta oam+17
  lda #2
  sta oam+18
  lda dotx
  sta oam+19
  ldx #0
  ldy #20
: lda #16
  sta oam,y
  lda score,x
  clc
  adc #$10
  sta oam+1,y
  lda #3
  sta oam+2,y
  txa
  asl a
  asl a
  asl a
  adc #112
  sta oam+3,y
  iny
  iny
  iny
  iny
  inx
  cpx #3
  bne :-
  rts

nmi:
  pha
  lda #$00
  sta $2003
  lda #$02
  sta $4014
  lda #0
  sta $2005
  sta $2005
  lda #1
  sta nmi_ok
  pla
irq:
  rti

palette:
  .byte $0C, $1C, $2C, $07,  $0C, $17, $27, $37,  $0C, $1C, $2C, $3C,  $0C, $00, $10, $20
  .byte $0C, $30, $2A, $1A,  $0C, $26, $16, $06,  $0C, $28, $38, $18,  $0C, $30, $20, $10

bass_lo:  .byte <507, <678, <761, <570
bass_hi:  .byte >507, >678, >761, >570
; pulse periods: A4 253, C5 213, E5 169, G5 142, D5 190; 0 rests
tune_lo:  .byte 253, 213, 169, 213,  0, 169, 142, 169,  190, 0, 169, 213,  253, 0, 213, 0

.res $FFFA - *, $FF
  .word nmi, reset, irq

; --- tiles --------------------------------------------------------------------------------
.org $0000
  .res 16, 0                                                        ; 0 blank
  .byte $FF,$FF,$C3,$C3,$C3,$C3,$FF,$FF, $00,$7E,$7E,$66,$66,$7E,$7E,$00  ; 1 player
  .byte $3C,$7E,$E7,$C3,$C3,$E7,$7E,$3C, $3C,$42,$81,$81,$81,$81,$42,$3C  ; 2 ring
  .byte $00,$18,$3C,$7E,$7E,$3C,$18,$00, $00,$00,$18,$3C,$3C,$18,$00,$00  ; 3 dot
  .byte $FE,$FE,$FE,$00,$EF,$EF,$EF,$00, $00,$FE,$FE,$00,$00,$EF,$EF,$00  ; 4 brick
  .byte $00,$00,$00,$00,$00,$00,$00,$01, $00,$00,$00,$00,$00,$00,$00,$00  ; 5 floor
  .res 16 * 10, 0
digits:                                                             ; $10-$19: 0-9
  .byte $3C,$66,$6E,$76,$66,$66,$3C,$00, $3C,$66,$6E,$76,$66,$66,$3C,$00
  .byte $18,$38,$18,$18,$18,$18,$7E,$00, $18,$38,$18,$18,$18,$18,$7E,$00
  .byte $3C,$66,$06,$0C,$30,$60,$7E,$00, $3C,$66,$06,$0C,$30,$60,$7E,$00
  .byte $3C,$66,$06,$1C,$06,$66,$3C,$00, $3C,$66,$06,$1C,$06,$66,$3C,$00
  .byte $0C,$1C,$3C,$6C,$7E,$0C,$0C,$00, $0C,$1C,$3C,$6C,$7E,$0C,$0C,$00
  .byte $7E,$60,$7C,$06,$06,$66,$3C,$00, $7E,$60,$7C,$06,$06,$66,$3C,$00
  .byte $3C,$60,$60,$7C,$66,$66,$3C,$00, $3C,$60,$60,$7C,$66,$66,$3C,$00
  .byte $7E,$06,$0C,$18,$30,$30,$30,$00, $7E,$06,$0C,$18,$30,$30,$30,$00
  .byte $3C,$66,$66,$3C,$66,$66,$3C,$00, $3C,$66,$66,$3C,$66,$66,$3C,$00
  .byte $3C,$66,$66,$3E,$06,$06,$3C,$00, $3C,$66,$66,$3E,$06,$06,$3C,$00
  .res 8192 - 26 * 16, 0
