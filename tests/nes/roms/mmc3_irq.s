; The MMC3's line counter: with the background at $0000 and sprites at $1000 it counts
; one line per scanline. Latch 20 reloaded each vblank: the first IRQ comes about 41
; lines after the NMI, and 11 IRQs a frame while it stays enabled and acknowledged;
; disabled, none.
.include "testlib.inc"
  ines_header 2, 1, 4, 0
irq_count = $20
loops = $21
enabled = $23
.org $8000
reset:
  TEST_INIT
  lda #1
  sta enabled
  lda #$88
  sta PPUCTRL
  lda #$18
  sta PPUMASK
  cli
  jsr wait_nmi
  ; lines from the NMI to the first IRQ, by an 11-cycle loop: 41 lines = 424 loops
  ldx #0
  ldy #0
  lda #0
  sta irq_count
: inx
  bne :+
  iny
: lda irq_count
  beq :--
  stx loops
  sty loops + 1
  jsr wait_nmi
  lda #0
  sta irq_count
  jsr wait_nmi
  lda irq_count
  EXPECT_A 11, "mmc3 irqs a frame"
  lda loops + 1
  EXPECT_A >424, "mmc3 first irq line high"
  lda loops
  cmp #<424 - 16
  bcs :+
  FAIL "mmc3 first irq early"
: cmp #<424 + 16
  bcc :+
  FAIL "mmc3 first irq late"
: lda #0
  sta enabled
  jsr wait_nmi
  lda #0
  sta irq_count
  jsr wait_nmi
  lda irq_count
  EXPECT_A 0, "mmc3 disabled irq"
  jmp test_pass

nmi:
  pha
  lda #20
  sta $C000
  sta $C001
  sta $E000
  lda enabled
  beq :+
  sta $E001
: inc nmi_count
  pla
  rti
irq:
  pha
  sta $E000
  sta $E001
  inc irq_count
  pla
  rti
  TEST_LIBRARY
  TEST_VECTORS
.res 8192, 0
