; Picture unit registers: the read buffer, palette mirrors, $2002 and the write toggle,
; nametable mirroring, the increment of 32, OAM access and the register latch.
.include "testlib.inc"
  ines_header 1, 1, 0, 0          ; horizontal mirroring
.org $C000

.macro SET_ADDR hi, lo
  lda #hi
  sta PPUADDR
  lda #lo
  sta PPUADDR
.endmacro

reset:
  TEST_INIT
  SET_ADDR $24, $00
  lda #$11
  sta PPUDATA
  lda #$22
  sta PPUDATA
  SET_ADDR $24, $00
  lda PPUDATA                     ; the stale buffer
  lda PPUDATA
  EXPECT_A $11, "read buffer delays by one"
  lda PPUDATA
  EXPECT_A $22, "read buffer second byte"
  ; horizontal mirroring: $2000 and $2400 are one table
  SET_ADDR $20, $00
  lda PPUDATA
  lda PPUDATA
  EXPECT_A $11, "horizontal mirroring"
  ; palette: $3F10 is $3F00, reads are not buffered
  SET_ADDR $3F, $10
  lda #$2C
  sta PPUDATA
  SET_ADDR $3F, $00
  lda PPUDATA
  and #$3F
  EXPECT_A $2C, "palette mirror 3F10"
  SET_ADDR $3F, $04
  lda #$15
  sta PPUDATA
  SET_ADDR $3F, $14
  lda PPUDATA
  and #$3F
  EXPECT_A $15, "palette mirror 3F14"
  SET_ADDR $3F, $01
  lda #$31
  sta PPUDATA
  SET_ADDR $3F, $11
  lda #$32
  sta PPUDATA
  SET_ADDR $3F, $01
  lda PPUDATA
  and #$3F
  EXPECT_A $31, "3F11 is its own entry"
  ; $2002 resets the write toggle: a lone first write is forgotten
  lda #$3F
  sta PPUADDR
  bit PPUSTATUS
  SET_ADDR $24, $01
  lda PPUDATA
  lda PPUDATA
  EXPECT_A $22, "status read resets toggle"
  ; increment by 32
  lda #$04
  sta PPUCTRL
  SET_ADDR $28, $00
  lda #$44
  sta PPUDATA
  lda #$55
  sta PPUDATA                     ; lands at $2820
  lda #0
  sta PPUCTRL
  SET_ADDR $28, $20
  lda PPUDATA
  lda PPUDATA
  EXPECT_A $55, "increment 32"
  ; OAM through $2003/$2004
  lda #5
  sta OAMADDR
  lda #$77
  sta $2004
  lda #5
  sta OAMADDR
  lda $2004
  EXPECT_A $77, "oam read back"
  ; write-only registers read the latch
  lda #$A5
  sta OAMADDR
  lda $2000
  EXPECT_A $A5, "register latch"
  jmp test_pass

  TEST_HANDLERS
  TEST_LIBRARY
  TEST_VECTORS
.res 8192, 0
