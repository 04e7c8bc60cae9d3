/* SPDX-License-Identifier: GPL-2.0-or-later */
/* CmdStreamPacked: the range comes as blocks of PK_BLOCK bytes (the last one
   shorter), each a 2-byte header and its payload, stored (bit 15, the low 15
   bits the block's length) or an LZ4 block (the payload's length, less than
   the block's). The channel's receiver is read here, not by the interrupt:
   pk_poll, called in every wait, moves what the DUART holds into a ring of
   PK_RING bytes and follows the blocks' headers. A block whole in the ring
   is decoded into one buffer, which frees its room in the ring, and is
   credited (0x11) then; its words are programmed from the buffer, each
   checked erased first, 0xFFFF left as erased. The host sends a block only
   after the credit of the one two before it, so the ring never holds more
   than two blocks, however slow the chip. A fault of the line (a header that
   breaks the rules, a received byte overrun, the ring full, the line silent
   too long) stops the credits at once and the programming once the block
   under way is done; a fault of a block (corrupt, a word not erased or not
   taking) stops it there. Every byte is then dropped until the line has
   been silent, and the answer is NAK. */
#include "monitor.h"

#ifdef MON_PACKED

#define CREDIT 0x11
#define STORED 0x8000U
#define SR_RXRDY 0x01
#define SR_OVERRUN 0x10
#define CR_RESET_ERROR 0x40
/* Empty polls of a silent line: about 98 ms waiting for a block, 82 ms
   dropping bytes, on the boards' CPU. */
#define SILENCE 11000L

static u8 ring[PK_RING];
static u8 block[PK_BLOCK];
static volatile u8 *rx_status;
static volatile u8 *rx_data;
static int channel;
static unsigned ring_w;    /* where the next received byte goes */
static unsigned ring_r;    /* the first byte still needed (the block being decoded) */
static u8 rx_fault;        /* a fault of the line: nothing more is credited */
static u8 fault;           /* a fault of a block: nothing more is programmed */
/* The receive side: the blocks' headers as they come in. */
static u32 rx_left;        /* bytes the blocks not yet whole decode to */
static unsigned rx_need;   /* header or payload bytes the current block still needs */
static u8 rx_in_header;
static u8 rx_high;         /* the header's first byte */
static unsigned rx_whole;  /* blocks whole in the ring */

static unsigned min_block(u32 left) { return left < PK_BLOCK ? (unsigned)left : PK_BLOCK; }

/* A header whole: the payload's length, or 0 when it breaks the rules. */
static unsigned payload_of(unsigned header)
{
    unsigned n = min_block(rx_left);
    unsigned len = header & ~STORED;
    if (header & STORED)
        return len == n ? len : 0;
    return len < n ? len : 0;
}

static void take(u8 b)
{
    unsigned next = (ring_w + 1) & PK_MASK;
    if (next == ring_r) {
        rx_fault = 1;
        return;
    }
    ring[ring_w] = b;
    ring_w = next;
    if (rx_in_header) {
        if (rx_left == 0) {
            rx_fault = 1; /* the range has no more blocks */
            return;
        }
        if (rx_need == 2) {
            rx_high = b;
            rx_need = 1;
            return;
        }
        rx_need = payload_of((unsigned)rx_high << 8 | b);
        if (rx_need == 0) {
            rx_fault = 1;
            return;
        }
        rx_left -= min_block(rx_left);
        rx_in_header = 0;
        return;
    }
    if (--rx_need == 0) {
        rx_whole++;
        rx_in_header = 1;
        rx_need = 2;
    }
}

/* Moves every byte the DUART holds into the ring (or drops it after a
   fault); returns how many came. */
unsigned pk_poll(void)
{
    unsigned got = 0;
    u8 s;
    while ((s = *rx_status) & SR_RXRDY) {
        u8 b = *rx_data;
        got++;
        if (s & SR_OVERRUN)
            rx_fault = 1;
        if (!rx_fault)
            take(b);
    }
    return got;
}

/* Polls until `blocks` blocks are whole in the ring or, after a fault,
   until the line has been silent. A line silent that long is a fault.
   Returns 1 when it ended on the silence. */
static int await_blocks(unsigned blocks)
{
    long silent = 0;
    while (fault || rx_fault || rx_whole < blocks) {
        if (pk_poll()) {
            silent = 0;
        } else if (++silent == SILENCE) {
            rx_fault = 1;
            return 1;
        }
    }
    return 0;
}

/* Programs one word, polling the receiver while the chip works. */
static int program(volatile u16 *p, u16 w)
{
    int reads;
    am_start_program(p, w);
    for (reads = 0; reads <= AM_PROGRAM_READS; reads++) {
        if (*p == w)
            return 0;
        pk_poll();
    }
    return 1;
}

/* The n decoded bytes at p, big-endian words; stops at a fault. */
static void program_block(volatile u16 *p, unsigned n)
{
    unsigned k;
    for (k = 0; k < n && !fault; k += 2, p++) {
        u16 w = (u16)(block[k] << 8 | block[k + 1]);
        pk_poll();
        if (*p != 0xFFFF || (w != 0xFFFF && program(p, w)))
            fault = 1;
    }
}

/* The block whose header is at ring_r into `block`; frees its ring bytes. */
static void decode_block(unsigned n)
{
    unsigned r = ring_r;
    unsigned header = (unsigned)ring[r] << 8 | ring[(r + 1) & PK_MASK];
    unsigned len = header & ~STORED;
    unsigned k;
    r = (r + 2) & PK_MASK;
    if (header & STORED) {
        for (k = 0; k < n; k++) {
            block[k] = ring[r];
            r = (r + 1) & PK_MASK;
            if (!(k & 127))
                pk_poll();
        }
    } else if (unpack_block(block, n, ring, r, len)) {
        fault = 1;
    }
    ring_r = (ring_r + 2 + len) & PK_MASK;
    /* Its room in the ring is free: the host may send the block after next. */
    if (!fault && !rx_fault)
        mc_send_byte(channel, CREDIT);
}

u8 pk_stream(int ch, u32 address, u32 count)
{
    volatile u16 *p = (volatile u16 *)address;
    u32 left = count;
    unsigned done = 0;
    int silent = 0;
    channel = ch;
    rx_status = &DU_SR(ch);
    rx_data = &DU_DATA(ch);
    ring_w = ring_r = 0;
    fault = 0;
    rx_fault = 0;
    rx_left = count;
    rx_in_header = 1;
    rx_need = 2;
    rx_whole = 0;
    mc_rx_polled(ch, 1);
    DU_CR(ch) = CR_RESET_ERROR;
    /* Bytes the interrupt took before are the body's first. */
    while (mc_byte_ready(ch))
        take(mc_get_byte(ch));
    mc_send_byte(ch, ACK);
    while (left > 0 && !fault && !rx_fault) {
        unsigned n = min_block(left);
        silent = await_blocks(++done);
        if (rx_fault)
            break;
        decode_block(n);
        if (!fault)
            program_block(p, n);
        p += n / 2;
        left -= n;
    }
    if (fault || rx_fault) {
        rx_fault = 1; /* the rest is dropped */
        if (!silent)
            await_blocks(0);
    }
    DU_CR(ch) = CR_RESET_ERROR;
    mc_rx_polled(ch, 0);
    return rx_fault ? NAK : ACK;
}

#endif
