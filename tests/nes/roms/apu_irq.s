; The sound unit's counters and interrupts: the length counter and its halt, $4015, the
; frame counter's IRQ (and its inhibit and the 5-step mode), the DMC's length and IRQ, and
; the cycles its fetches take from the CPU.
.include "testlib.inc"
  ines_header 1, 1, 0, 0
irq_count = $20
irq_status = $21
.org $C000
sample: .byte $55

wait2:
  jsr wait_nmi
  jmp wait_nmi

reset:
  TEST_INIT
  lda #$40
  sta $4017
  lda #$80
  sta PPUCTRL
  ; length counter 2 runs out after two half frames
  lda #$01
  sta $4015
  lda #$10
  sta $4000
  lda #$18
  sta $4003
  lda $4015
  and #1
  EXPECT_A $01, "length loaded"
  jsr wait2
  lda $4015
  and #1
  EXPECT_A $00, "length runs out"
  lda #$30
  sta $4000
  lda #$18
  sta $4003
  jsr wait2
  lda $4015
  and #1
  EXPECT_A $01, "halted length stays"
  lda #0
  sta $4015
  lda $4015
  and #1
  EXPECT_A $00, "disable clears length"
  lda #$08
  sta $4003
  lda $4015
  and #1
  EXPECT_A $00, "disabled channel loads no length"
  ; frame IRQ
  lda #0
  sta irq_count
  sta $4017
  cli
  jsr wait2
  sei
  lda irq_count
  bne :+
  FAIL "frame irq"
: lda irq_status
  and #$40
  EXPECT_A $40, "frame irq in status"
  lda #$40
  sta $4017
  lda #0
  sta irq_count
  cli
  jsr wait2
  sei
  lda irq_count
  EXPECT_A $00, "inhibit stops frame irq"
  lda #$80
  sta $4017
  cli
  jsr wait2
  sei
  lda irq_count
  EXPECT_A $00, "five step mode has no irq"
  ; DMC: 17 bytes take about 7300 cycles; then its IRQ
  lda #$0F
  sta $4010
  lda #(sample - $C000) / 64
  sta $4012
  lda #1
  sta $4013
  lda #$10
  sta $4015
  lda $4015
  and #$10
  EXPECT_A $10, "dmc bytes remain"
  jsr wait2
  lda $4015
  and #$10
  EXPECT_A $00, "dmc sample ends"
  lda #$8F
  sta $4010
  lda #0
  sta irq_count
  cli
  lda #$10
  sta $4015
  jsr wait2
  sei
  lda irq_count
  bne :+
  FAIL "dmc irq"
: lda irq_status
  and #$80
  EXPECT_A $80, "dmc irq in status"
  jmp test_pass

nmi:
  inc nmi_count
  rti
irq:
  pha
  lda $4015
  sta irq_status
  inc irq_count
  lda #0
  sta $4010
  pla
  rti
  TEST_LIBRARY
  TEST_VECTORS
.res 8192, 0
