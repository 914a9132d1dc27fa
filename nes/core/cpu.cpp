// The 6502 as one flat dispatch over a bus policy B, instantiated for the console and for
// the flat test harness. B gives read/write (one cycle each) and the interrupt lines.
// Registers live in the Cpu record; each opcode is a few lines built from the addressing
// helpers, which make the same dummy accesses as the chip.
#include "cpu.h"

#include "machine.h"

namespace nes {

namespace {

// Executes 6502 instructions with timing carried by the bus: no table of instruction lengths
// exists, the cycle count moves with each read and write. step polls for interrupts, then fetches
// an opcode for execute, whose switch joins an addressing helper to an operation. cpu_run copies
// the registers into a Core, repeats step until the machine needs attention and copies them back,
// so m.cpu is stale meanwhile. cpu_reset works on m.cpu directly, and flat_cpu_step runs one step
// over callbacks.
#define HOT [[gnu::always_inline]] inline

// The registers and the bus's cycle count are copies for the run, kept in registers: the
// byte stores of the memory map could otherwise be any of them.
template <class B>
struct Core {
  Cpu c;
  B bus;

  HOT uint8_t rd(uint16_t a) { return bus.read(a); }
  HOT void wr(uint16_t a, uint8_t v) { bus.write(a, v); }
  HOT void push(uint8_t v) { wr(0x100 | c.s, v); c.s--; }
  HOT uint8_t pop() { c.s++; return rd(0x100 | c.s); }
  HOT void nz(uint8_t v) { c.p = (c.p & ~(FLAG_N | FLAG_Z)) | (v & FLAG_N) | (v ? 0 : FLAG_Z); }
  HOT void setc(bool on) { c.p = on ? (c.p | FLAG_C) : (c.p & ~FLAG_C); }
  HOT void setv(bool on) { c.p = on ? (c.p | FLAG_V) : (c.p & ~FLAG_V); }
  HOT uint8_t fetch() { return rd(c.pc++); }
  HOT uint16_t fetch16() { uint8_t lo = fetch(); return lo | (fetch() << 8); }

  // --- addressing modes: each returns the effective address ---
  HOT uint16_t imm() { return c.pc++; }
  HOT uint16_t zp() { return fetch(); }
  HOT uint16_t zpi(uint8_t i) { uint8_t b = fetch(); rd(b); return (uint8_t)(b + i); }
  HOT uint16_t abs() { return fetch16(); }
  // Indexed absolute: reads fix the high byte only on a page cross; writes always do.
  HOT uint16_t absi(uint8_t i, bool always) {
    uint16_t base = fetch16(), ea = base + i;
    // With base 0x20F0 and index 0x20 the target is 0x2110, and the extra read goes to 0x2010, the
    // address before the carry reaches the high byte.
    if (always || (ea ^ base) & 0xFF00) rd((base & 0xFF00) | (ea & 0xFF));
    return ea;
  }
  HOT uint16_t indx() {
    uint8_t p = fetch();
    rd(p);
    p += c.x;
    uint8_t lo = rd(p);
    return lo | (rd((uint8_t)(p + 1)) << 8);
  }
  HOT uint16_t indy(bool always) {
    uint8_t p = fetch();
    uint8_t lo = rd(p);
    uint16_t base = lo | (rd((uint8_t)(p + 1)) << 8), ea = base + c.y;
    if (always || (ea ^ base) & 0xFF00) rd((base & 0xFF00) | (ea & 0xFF));
    return ea;
  }

  // --- operations ---
  HOT void adc(uint8_t v) {
    unsigned sum = c.a + v + (c.p & FLAG_C);
    // V is set when both operands share a sign that the sum lacks: 0x50 + 0x50 gives 0xA0, so V is
    // set and C clear. This needs the old A, which is why A is assigned last.
    setv(~(c.a ^ v) & (c.a ^ sum) & 0x80);
    setc(sum > 0xFF);
    nz(c.a = (uint8_t)sum);
  }
  // Adding the complement plus carry subtracts, with C meaning no borrow: A = 5, v = 3 and C = 1
  // add up to 0x05 + 0xFC + 1 = 0x102, leaving 2 and C set.
  HOT void sbc(uint8_t v) { adc(~v); }
  HOT void cmp(uint8_t r, uint8_t v) { setc(r >= v); nz((uint8_t)(r - v)); }
  HOT void bit(uint8_t v) {
    c.p = (c.p & ~(FLAG_N | FLAG_V | FLAG_Z)) | (v & (FLAG_N | FLAG_V)) | ((c.a & v) ? 0 : FLAG_Z);
  }
  HOT uint8_t asl(uint8_t v) { setc(v & 0x80); v <<= 1; nz(v); return v; }
  HOT uint8_t lsr(uint8_t v) { setc(v & 1); v >>= 1; nz(v); return v; }
  HOT uint8_t rol(uint8_t v) { bool cin = c.p & FLAG_C; setc(v & 0x80); v = (v << 1) | cin; nz(v); return v; }
  HOT uint8_t ror(uint8_t v) { bool cin = c.p & FLAG_C; setc(v & 1); v = (v >> 1) | (cin << 7); nz(v); return v; }

  HOT void branch(bool cond) {
    int8_t off = (int8_t)fetch();
    if (!cond) return;
    rd(c.pc);
    uint16_t to = c.pc + off;
    // The offset counts from the byte after the operand. From 0x80FE an offset of 4 reaches 0x8102
    // and costs an extra read at 0x8002; a branch not taken costs only the two fetches.
    if ((to ^ c.pc) & 0xFF00) rd((c.pc & 0xFF00) | (to & 0xFF));
    c.pc = to;
  }
  // Read-modify-write: the chip writes the old value back before the new one.
  template <class F> HOT void rmw(uint16_t a, F f) { uint8_t v = rd(a); wr(a, v); wr(a, f(v)); }
  // The unstable stores: value AND (high byte of the base + 1); a page cross takes the value as high byte.
  void sh(uint16_t base, uint8_t index, uint8_t value) {
    uint16_t ea = base + index;
    uint8_t v = value & (uint8_t)((base >> 8) + 1);
    // Base 0x12F0, index 0x20 and value 0x01 give v = 0x01 & 0x13 = 0x01, and since a page is
    // crossed the write lands at 0x0110 instead of 0x1310.
    if ((ea ^ base) & 0xFF00) ea = (ea & 0xFF) | (v << 8);
    wr(ea, v);
  }

  // NMI, IRQ and BRK share the sequence; an NMI arriving during BRK or IRQ takes its vector.
  void interrupt(bool brk) {
    // BRK skips the byte after its opcode, so its return address is the opcode's plus 2. A
    // hardware interrupt reads twice without moving PC; both come to seven cycles, counting BRK's
    // opcode fetch.
    if (brk) fetch(); else { rd(c.pc); rd(c.pc); }
    push(c.pc >> 8);
    push(c.pc & 0xFF);
    push(brk ? (c.p | FLAG_U | FLAG_B) : ((c.p | FLAG_U) & ~FLAG_B));
    c.p |= FLAG_I;
    uint16_t vec = bus.take_nmi() ? 0xFFFA : 0xFFFE;
    uint8_t lo = rd(vec);
    c.pc = lo | (rd(vec + 1) << 8);
  }

  HOT bool step() {
    if (bus.nmi_pending()) {
      interrupt(false);
      c.irq_poll_inhibit = true;
      return true;
    }
    if (!c.irq_poll_inhibit && bus.irq_line()) {
      interrupt(false);
      c.irq_poll_inhibit = true;
      return true;
    }
    uint8_t op = fetch();
    bool i_before = c.p & FLAG_I;
    if (!execute(op)) {
      c.pc--;
      c.jam_opcode = op;
      return false;
    }
    // CLI, SEI and PLP change I after the poll: the next instruction still runs first.
    c.irq_poll_inhibit = (op == 0x58 || op == 0x78 || op == 0x28) ? i_before : (c.p & FLAG_I);
    return true;
  }

  HOT bool execute(uint8_t op);
};

// In R, W and M the address expression runs first, with its dummy accesses, and the data access
// follows. The closing break ends the case, which lets several cases share a line. A body with a
// comma outside parentheses would be split into extra macro arguments.
#define R(ea, body) { uint8_t v = rd(ea); body; } break
#define W(ea, val) { uint16_t a_ = ea; wr(a_, val); } break
#define M(ea, f) rmw(ea, [&](uint8_t v) -> uint8_t { f; }); break
#define IMPL(body) rd(c.pc); body; break

template <class B>
inline bool Core<B>::execute(uint8_t op) {
  switch (op) {
    // loads
    case 0xA9: R(imm(), nz(c.a = v)); case 0xA5: R(zp(), nz(c.a = v)); case 0xB5: R(zpi(c.x), nz(c.a = v));
    case 0xAD: R(abs(), nz(c.a = v)); case 0xBD: R(absi(c.x, false), nz(c.a = v));
    case 0xB9: R(absi(c.y, false), nz(c.a = v)); case 0xA1: R(indx(), nz(c.a = v)); case 0xB1: R(indy(false), nz(c.a = v));
    case 0xA2: R(imm(), nz(c.x = v)); case 0xA6: R(zp(), nz(c.x = v)); case 0xB6: R(zpi(c.y), nz(c.x = v));
    case 0xAE: R(abs(), nz(c.x = v)); case 0xBE: R(absi(c.y, false), nz(c.x = v));
    case 0xA0: R(imm(), nz(c.y = v)); case 0xA4: R(zp(), nz(c.y = v)); case 0xB4: R(zpi(c.x), nz(c.y = v));
    case 0xAC: R(abs(), nz(c.y = v)); case 0xBC: R(absi(c.x, false), nz(c.y = v));
    // stores
    case 0x85: W(zp(), c.a); case 0x95: W(zpi(c.x), c.a); case 0x8D: W(abs(), c.a);
    case 0x9D: W(absi(c.x, true), c.a); case 0x99: W(absi(c.y, true), c.a);
    case 0x81: W(indx(), c.a); case 0x91: W(indy(true), c.a);
    case 0x86: W(zp(), c.x); case 0x96: W(zpi(c.y), c.x); case 0x8E: W(abs(), c.x);
    case 0x84: W(zp(), c.y); case 0x94: W(zpi(c.x), c.y); case 0x8C: W(abs(), c.y);
    // arithmetic and logic
#define ALU(base, body)                                                                          \
    case base + 0x09: R(imm(), body); case base + 0x05: R(zp(), body);                           \
    case base + 0x15: R(zpi(c.x), body); case base + 0x0D: R(abs(), body);                       \
    case base + 0x1D: R(absi(c.x, false), body); case base + 0x19: R(absi(c.y, false), body);    \
    case base + 0x01: R(indx(), body); case base + 0x11: R(indy(false), body);
    // The base picks the operation and the offset the addressing mode: 0x60 + 0x1D is 0x7D, ADC
    // absolute,X, which takes its extra read only on a page cross.
    ALU(0x00, nz(c.a |= v))
    ALU(0x20, nz(c.a &= v))
    ALU(0x40, nz(c.a ^= v))
    ALU(0x60, adc(v))
    ALU(0xC0, cmp(c.a, v))
    ALU(0xE0, sbc(v))
#undef ALU
    case 0xEB: R(imm(), sbc(v));
    case 0xE0: R(imm(), cmp(c.x, v)); case 0xE4: R(zp(), cmp(c.x, v)); case 0xEC: R(abs(), cmp(c.x, v));
    case 0xC0: R(imm(), cmp(c.y, v)); case 0xC4: R(zp(), cmp(c.y, v)); case 0xCC: R(abs(), cmp(c.y, v));
    case 0x24: R(zp(), bit(v)); case 0x2C: R(abs(), bit(v));
    // shifts, increments and decrements
#define SHIFT(base, f)                                                                           \
    case base + 0x06: M(zp(), return f(v)); case base + 0x16: M(zpi(c.x), return f(v));          \
    case base + 0x0E: M(abs(), return f(v)); case base + 0x1E: M(absi(c.x, true), return f(v));  \
    case base + 0x0A: IMPL(c.a = f(c.a));
    SHIFT(0x00, asl)
    SHIFT(0x20, rol)
    SHIFT(0x40, lsr)
    SHIFT(0x60, ror)
#undef SHIFT
    case 0xC6: M(zp(), nz(--v); return v); case 0xD6: M(zpi(c.x), nz(--v); return v);
    case 0xCE: M(abs(), nz(--v); return v); case 0xDE: M(absi(c.x, true), nz(--v); return v);
    case 0xE6: M(zp(), nz(++v); return v); case 0xF6: M(zpi(c.x), nz(++v); return v);
    case 0xEE: M(abs(), nz(++v); return v); case 0xFE: M(absi(c.x, true), nz(++v); return v);
    case 0xCA: IMPL(nz(--c.x)); case 0x88: IMPL(nz(--c.y));
    case 0xE8: IMPL(nz(++c.x)); case 0xC8: IMPL(nz(++c.y));
    // transfers and flags
    case 0xAA: IMPL(nz(c.x = c.a)); case 0x8A: IMPL(nz(c.a = c.x));
    case 0xA8: IMPL(nz(c.y = c.a)); case 0x98: IMPL(nz(c.a = c.y));
    case 0xBA: IMPL(nz(c.x = c.s)); case 0x9A: IMPL(c.s = c.x);
    case 0x18: IMPL(c.p &= ~FLAG_C); case 0x38: IMPL(c.p |= FLAG_C);
    case 0x58: IMPL(c.p &= ~FLAG_I); case 0x78: IMPL(c.p |= FLAG_I);
    case 0xB8: IMPL(c.p &= ~FLAG_V);
    case 0xD8: IMPL(c.p &= ~FLAG_D); case 0xF8: IMPL(c.p |= FLAG_D);
    // stack
    case 0x48: IMPL(push(c.a));
    case 0x08: IMPL(push(c.p | FLAG_B | FLAG_U));
    case 0x68: IMPL(rd(0x100 | c.s); nz(c.a = pop()));
    case 0x28: IMPL(rd(0x100 | c.s); c.p = (pop() & ~FLAG_B) | FLAG_U);
    // jumps and calls
    case 0x4C: c.pc = fetch16(); break;
    case 0x6C: {
      uint16_t ptr = fetch16();
      uint8_t lo = rd(ptr);
      c.pc = lo | (rd((ptr & 0xFF00) | ((ptr + 1) & 0xFF)) << 8);  // the page-wrap bug
    } break;
    // The high byte of the target is read after the pushes, so the pushed address is that of the
    // last byte of the instruction, and RTS adds the missing 1. A JSR at 0x8000 pushes 0x8002 and
    // returns to 0x8003.
    case 0x20: {
      uint8_t lo = fetch();
      rd(0x100 | c.s);
      push(c.pc >> 8);
      push(c.pc & 0xFF);
      c.pc = lo | (rd(c.pc) << 8);
    } break;
    case 0x60: {
      rd(c.pc);
      rd(0x100 | c.s);
      uint8_t lo = pop();
      c.pc = lo | (pop() << 8);
      rd(c.pc++);
    } break;
    case 0x40: {
      rd(c.pc);
      rd(0x100 | c.s);
      c.p = (pop() & ~FLAG_B) | FLAG_U;
      uint8_t lo = pop();
      c.pc = lo | (pop() << 8);
    } break;
    case 0x00: interrupt(true); break;
    // branches
    case 0x10: branch(!(c.p & FLAG_N)); break; case 0x30: branch(c.p & FLAG_N); break;
    case 0x50: branch(!(c.p & FLAG_V)); break; case 0x70: branch(c.p & FLAG_V); break;
    case 0x90: branch(!(c.p & FLAG_C)); break; case 0xB0: branch(c.p & FLAG_C); break;
    case 0xD0: branch(!(c.p & FLAG_Z)); break; case 0xF0: branch(c.p & FLAG_Z); break;
    // NOPs of every length
    case 0xEA: case 0x1A: case 0x3A: case 0x5A: case 0x7A: case 0xDA: case 0xFA: IMPL((void)0);
    case 0x80: case 0x82: case 0x89: case 0xC2: case 0xE2: R(imm(), (void)v);
    case 0x04: case 0x44: case 0x64: R(zp(), (void)v);
    case 0x14: case 0x34: case 0x54: case 0x74: case 0xD4: case 0xF4: R(zpi(c.x), (void)v);
    // The value is dropped but the access still happens: it costs its cycle and, at a register
    // address, goes through the register's read handler.
    case 0x0C: R(abs(), (void)v);
    case 0x1C: case 0x3C: case 0x5C: case 0x7C: case 0xDC: case 0xFC: R(absi(c.x, false), (void)v);
    // combined operations
    case 0xA7: R(zp(), nz(c.a = c.x = v)); case 0xB7: R(zpi(c.y), nz(c.a = c.x = v));
    case 0xAF: R(abs(), nz(c.a = c.x = v)); case 0xBF: R(absi(c.y, false), nz(c.a = c.x = v));
    case 0xA3: R(indx(), nz(c.a = c.x = v)); case 0xB3: R(indy(false), nz(c.a = c.x = v));
    case 0xAB: R(imm(), nz(c.a = c.x = (c.a | 0xEE) & v));
    case 0x87: W(zp(), c.a & c.x); case 0x97: W(zpi(c.y), c.a & c.x);
    case 0x8F: W(abs(), c.a & c.x); case 0x83: W(indx(), c.a & c.x);
#define COMBO(base, f)                                                                           \
    case base + 0x07: M(zp(), f); case base + 0x17: M(zpi(c.x), f);                              \
    case base + 0x0F: M(abs(), f); case base + 0x1F: M(absi(c.x, true), f);                      \
    case base + 0x1B: M(absi(c.y, true), f); case base + 0x03: M(indx(), f);                     \
    case base + 0x13: M(indy(true), f);
    COMBO(0x00, v = asl(v); nz(c.a |= v); return v)                 // SLO
    COMBO(0x20, v = rol(v); nz(c.a &= v); return v)                 // RLA
    COMBO(0x40, v = lsr(v); nz(c.a ^= v); return v)                 // SRE
    COMBO(0x60, v = ror(v); adc(v); return v)                       // RRA
    COMBO(0xC0, --v; cmp(c.a, v); return v)                         // DCP
    COMBO(0xE0, ++v; sbc(v); return v)                              // ISC
#undef COMBO
    case 0x0B: case 0x2B: R(imm(), nz(c.a &= v); setc(c.a & 0x80));                     // ANC
    case 0x4B: R(imm(), c.a = lsr(c.a & v));                                            // ALR
    // The old carry enters at bit 7 before setc replaces it; C then comes from bit 6 of the
    // result, and V is set when bits 6 and 5 differ. With A and v at 0xFF and C clear, A becomes
    // 0x7F, C is set and V clear.
    case 0x6B: R(imm(), {                                                               // ARR
      c.a = ((c.a & v) >> 1) | ((c.p & FLAG_C) << 7);
      nz(c.a);
      setc(c.a & 0x40);
      setv(((c.a >> 6) ^ (c.a >> 5)) & 1);
    });
    // Subtracts without using the incoming carry and leaves A alone. A = 0xFF, X = 0x0F and v =
    // 0x05 give X = 0x0A with C set, as no borrow was needed.
    case 0xCB: R(imm(), {                                                               // AXS
      unsigned ax = c.a & c.x;
      setc(ax >= v);
      nz(c.x = (uint8_t)(ax - v));
    });
    case 0x8B: R(imm(), nz(c.a = (c.a | 0xEE) & c.x & v));                              // XAA
    case 0xBB: R(absi(c.y, false), nz(c.a = c.x = c.s = v & c.s));                     // LAS
    case 0x9C: { uint16_t b = fetch16(); rd((b & 0xFF00) | ((b + c.x) & 0xFF)); sh(b, c.x, c.y); } break;
    case 0x9E: { uint16_t b = fetch16(); rd((b & 0xFF00) | ((b + c.y) & 0xFF)); sh(b, c.y, c.x); } break;
    case 0x9F: { uint16_t b = fetch16(); rd((b & 0xFF00) | ((b + c.y) & 0xFF)); sh(b, c.y, c.a & c.x); } break;
    // S is loaded before the store, so the byte written is the new S ANDed with the base's high
    // byte plus 1.
    case 0x9B: {
      uint16_t b = fetch16();
      rd((b & 0xFF00) | ((b + c.y) & 0xFF));
      c.s = c.a & c.x;
      sh(b, c.y, c.s);
    } break;
    case 0x93: {
      uint8_t p = fetch();
      uint8_t lo = rd(p);
      uint16_t b = lo | (rd((uint8_t)(p + 1)) << 8);
      rd((b & 0xFF00) | ((b + c.y) & 0xFF));
      sh(b, c.y, c.a & c.x);
    } break;
    default: return false;  // JAM: 02 12 22 32 42 52 62 72 92 B2 D2 F2
  }
  return true;
}

#undef R
#undef W
#undef M
#undef IMPL

// The console: every access is one cycle on the machine's bus. The cycle count goes back to
// the machine around the registers' accesses, which run the other units up to it.
struct MachineBus {
  nes_s &m;
  // Runs ahead of m.cycle between register accesses, so m.cycle is out of date until the next one
  // or the end of cpu_run.
  uint64_t cycle;
  HOT uint8_t read(uint16_t a) {
    uint8_t v;
    if (a >= 0x8000) v = m.prg_map[(a >> 13) & 3][a & 0x1FFF];
    else if (a < 0x2000) v = m.ram[a & 0x7FF];
    else if (a >= 0x6000) v = m.wram[a & 0x1FFF];
    else {
      m.cycle = cycle;
      v = bus_read_io(m, a);
      cycle = m.cycle;
    }
    // Stored after the register read because bus_read_io uses the previous bus value, for the top
    // bits of the pads and for addresses that nothing answers.
    m.open_bus = v;
    cycle++;
    return v;
  }
  HOT void write(uint16_t a, uint8_t v) {
    m.open_bus = v;
    if (a < 0x2000) m.ram[a & 0x7FF] = v;
    else if (a >= 0x6000 && a < 0x8000) m.wram[a & 0x1FFF] = v;
    else {
      m.cycle = cycle;
      bus_write_io(m, a, v);
      // The handler may move the clock: a write to 0x4014 adds the 513 or 514 cycles of oam_dma,
      // which would be lost without this copy back.
      cycle = m.cycle;
    }
    cycle++;
  }
  bool nmi_pending() const { return m.nmi; }
  bool take_nmi() { bool n = m.nmi; m.nmi = false; return n; }
  bool irq_line() const { return machine_irq(m); }
};

// Cycles are counted straight into the FlatCpu, so only the registers need copying back after a
// step. No interrupt is ever pending, so BRK always takes the vector at 0xFFFE.
struct FlatBus {
  FlatCpu &f;
  uint8_t read(uint16_t a) { f.cycles++; return f.bus.read(f.bus.ctx, a); }
  void write(uint16_t a, uint8_t v) { f.cycles++; f.bus.write(f.bus.ctx, a, v); }
  bool nmi_pending() const { return false; }
  bool take_nmi() { return false; }
  bool irq_line() const { return false; }
};

}  // namespace

void cpu_reset(nes_s &m) {
  Cpu &c = m.cpu;
  MachineBus bus{m, m.cycle};
  // The chip runs the interrupt sequence with its writes turned into reads.
  bus.read(c.pc);
  bus.read(c.pc);
  // Only S moves, nothing is stored: from its initial 0xFD it drops to 0xFA. With the two reads
  // before and the two of the vector, reset takes seven cycles.
  for (int i = 0; i < 3; i++) bus.read(0x100 | c.s--);
  c.p |= FLAG_I;
  uint8_t lo = bus.read(0xFFFC);
  c.pc = lo | (bus.read(0xFFFD) << 8);
  c.irq_poll_inhibit = true;
  m.cycle = bus.cycle;
}

bool cpu_run(nes_s &m) {
  // At least one step runs, and the limits are tested only between steps, so the count can pass
  // event_cycle by part of an instruction. event_cycle is read afresh each time because a mapper
  // write inside step can reschedule it.
  Core<MachineBus> core{m.cpu, MachineBus{m, m.cycle}};
  bool ok;
  do {
    ok = core.step();
  } while (ok && core.bus.cycle < m.event_cycle && !m.cpu_stall && !m.ppu.frame_done);
  m.cpu = core.c;
  m.cycle = core.bus.cycle;
  return ok;
}

void flat_cpu_step(FlatCpu &f) {
  if (f.jammed) return;
  Core<FlatBus> core{f.regs, FlatBus{f}};
  if (!core.step()) f.jammed = true;
  f.regs = core.c;
}

#undef HOT

}  // namespace nes
