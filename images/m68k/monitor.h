// SPDX-License-Identifier: GPL-2.0-or-later
/* Monitor for the CPU32 boards: shared declarations of its three modules. */
#ifndef MONITOR_H
#define MONITOR_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned long u32;

#define ACK 0x06
#define NAK 0x15

/* Board memory map. */
#define FLASH_BASE 0x400000UL
#define FLASH_U ((volatile u16 *)0x40AAAAUL)
#define FLASH_L ((volatile u16 *)0x405554UL)

#define IM_BASE 0xFFF000UL
#define IM16(off) (*(volatile u16 *)(IM_BASE + (off)))
#define IM8(off) (*(volatile u8 *)(IM_BASE + (off)))
#define IM_MCR 0x00
#define IM_SYNCR 0x04
#define IM_AVR 0x06
#define IM_PORTB 0x19
#define IM_DDRB 0x1D
#define IM_SYPCR 0x21

#define BOARD16(a) (*(volatile u16 *)(a))

/* de_mc68681: the DUART, register n at 0xC01 + 2n. */
#define DUART(n) (*(volatile u8 *)(0xC01UL + 2UL * (n)))
#define DU_MR(ch) DUART(8 * (ch) + 0)
#define DU_SR(ch) DUART(8 * (ch) + 1) /* read: status, write: clock select */
#define DU_CR(ch) DUART(8 * (ch) + 2)
#define DU_DATA(ch) DUART(8 * (ch) + 3)
#define DU_ISR DUART(5) /* read: interrupt status, write: interrupt mask */
#define DU_IVR DUART(12)
#define DU_OPCR DUART(13)
#define DU_OPSET DUART(14)
#define DU_OPRESET DUART(15)

#define SR_TXEMT 0x08

extern u32 PORT;

void mc_init_channel(int n);
void mc_init(void);
int mc_byte_ready(int n);
u8 mc_get_byte(int n);
void mc_send_byte(int n, u8 b);
void mc_set_baud_rate(int n, u8 code);
void mc_interrupt(void);

/* de_am29f400: flash driver. Results: 0 success, 1 failure. */
#define AM_PROGRAM_READS 10000
void am_start_program(volatile u16 *address, u16 word);
int am_program_word(volatile u16 *address, u16 word);
int am_erase_page(volatile u16 *address);
int am_erase_chip(void);
void am_read_array(void);
#ifdef MON_PAGE_FLASH
int am_program_page(volatile u16 *address, const u8 *data);
#endif

#ifdef MON_PACKED
/* de_packed: CmdStreamPacked, the range of count bytes at address (checked
   by the caller) from blocks of PK_BLOCK bytes; sends ACK and the credits,
   returns the end answer. */
#define PK_BLOCK 4096U
#define PK_RING 16384U /* a power of two */
#define PK_MASK (PK_RING - 1)
u8 pk_stream(int channel, u32 address, u32 count);
void mc_rx_polled(int n, int on);
unsigned pk_poll(void);
/* de_unpack: the LZ4 block of len bytes at ring[r] into out, which it must
   fill exactly (n bytes); 0, or 1 for a corrupt block. */
int unpack_block(u8 *out, unsigned n, const u8 *ring, unsigned r, unsigned len);
#endif

void main(void) __attribute__((noreturn));

#endif
