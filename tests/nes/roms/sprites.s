; Sprites: sprite-0 hit over an opaque background and none over a clear one, the
; overflow flag with nine sprites on a line and not with eight.
.include "testlib.inc"
  ines_header 1, 0, 0, 1          ; CHR-RAM, vertical mirroring
oam = $0200
.org $C000

; Fills nametable $2000 with tile A (and clear attributes).
fill_nametable:
  ldx #$20
  stx PPUADDR
  ldx #0
  stx PPUADDR
  ldy #4
: sta PPUDATA
  inx
  bne :-
  dey
  bne :-
  rts

; Shows a frame with OAM from $0200, leaving the status of the following vblank in A.
show_frame:
  jsr wait_nmi
  lda #0
  sta OAMADDR
  lda #>oam
  sta $4014
  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  lda #$1E
  sta PPUMASK
  jsr wait_nmi
  jsr wait_nmi
  lda PPUSTATUS
  pha
  lda #0
  sta PPUMASK
  pla
  rts

reset:
  TEST_INIT
  lda #$80
  sta PPUCTRL
  ; tile 0 clear, tile 1 solid colour 3 (CHR-RAM holds anything at power-on)
  lda #$00
  sta PPUADDR
  sta PPUADDR
  ldx #16
: sta PPUDATA
  dex
  bne :-
  lda #$FF
  ldx #16
: sta PPUDATA
  dex
  bne :-
  lda #$3F
  sta PPUADDR
  lda #$00
  sta PPUADDR
  ldx #32
: lda #$16
  sta PPUDATA
  dex
  bne :-
  ; OAM: everything below the picture, sprite 0 at (100, 50)
  lda #$FF
  ldx #0
: sta oam, x
  inx
  bne :-
  lda #50
  sta oam
  lda #1
  sta oam + 1
  lda #0
  sta oam + 2
  lda #100
  sta oam + 3
  lda #1
  jsr fill_nametable
  jsr show_frame
  and #$40
  EXPECT_A $40, "sprite 0 hit on opaque background"
  lda #0
  jsr fill_nametable
  jsr show_frame
  and #$40
  EXPECT_A $00, "no hit on clear background"
  ; eight sprites on line 80: no overflow
  ldx #4
: lda #80
  sta oam, x
  lda #1
  sta oam + 1, x
  txa
  sta oam + 3, x
  inx
  inx
  inx
  inx
  cpx #4 * 9
  bne :-
  jsr show_frame
  and #$20
  EXPECT_A $00, "eight sprites no overflow"
  lda #80
  sta oam + 4 * 9
  jsr show_frame
  and #$20
  EXPECT_A $20, "nine sprites overflow"
  jmp test_pass

  TEST_HANDLERS
  TEST_LIBRARY
  TEST_VECTORS
