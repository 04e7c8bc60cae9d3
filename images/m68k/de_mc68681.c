/* SPDX-License-Identifier: GPL-2.0-or-later */
/* DUART driver: both channels interrupt-driven through 256-byte rings. */
#include "monitor.h"

/* The variables follow _PORT in this order (see the linker script). */
__attribute__((section(".vars"))) volatile u8 mc_mask;
__attribute__((section(".vars"))) volatile u8 rx_ring[2][256];
__attribute__((section(".vars"))) volatile u8 rx_w[2];
__attribute__((section(".vars"))) volatile u8 rx_r[2];
__attribute__((section(".vars"))) volatile u8 tx_ring[2][256];
__attribute__((section(".vars"))) volatile u8 tx_r[2];
__attribute__((section(".vars"))) volatile u8 tx_w[2];

/* One read-modify-write instruction each, so the interrupt cannot split them. */
static inline void mask_set(u8 bits) { __asm__ volatile("or.b %1,%0" : "+m"(mc_mask) : "d"(bits)); }
static inline void mask_clear(u8 bits) { __asm__ volatile("and.b %1,%0" : "+m"(mc_mask) : "d"((u8)~bits)); }
static inline void ints_off(void) { __asm__ volatile("move.w #0x2700,%%sr" ::: "memory"); }
static inline void ints_level3(void) { __asm__ volatile("move.w #0x2300,%%sr" ::: "memory"); }

void mc_init_channel(int n)
{
    DU_CR(n) = 0x20; /* reset receiver */
    DU_CR(n) = 0x30; /* reset transmitter */
    DU_CR(n) = 0x10; /* mode register pointer to MR1 */
    DU_CR(n) = 0x90; /* clear the extended receive rate bit */
    DU_CR(n) = 0xB0; /* clear the extended transmit rate bit */
    DU_MR(n) = 0x13; /* 8 data bits, no parity */
    DU_MR(n) = 0x07; /* one stop bit, normal mode */
    DU_SR(n) = 0xBB; /* 9600 baud both ways */
    DU_OPCR = 0;
    DU_CR(n) = 0x05; /* enable receiver and transmitter */
}

void mc_init(void)
{
    int n;
    mc_init_channel(0);
    mc_init_channel(1);
    mc_mask = 0x22; /* receiver ready A and B */
    DU_ISR = mc_mask;
    DU_IVR = 0x50;
    for (n = 0; n < 2; n++) {
        rx_w[n] = 0;
        rx_r[n] = 0;
        tx_r[n] = 0;
        tx_w[n] = 0;
    }
}

int mc_byte_ready(int n) { return rx_r[n] != rx_w[n]; }

u8 mc_get_byte(int n)
{
    u8 b = rx_ring[n][rx_r[n]];
    rx_r[n]++;
    return b;
}

void mc_send_byte(int n, u8 b)
{
    /* A full ring waits for the transmitter to take a byte instead of
       overwriting one not yet sent. */
    while ((u8)(tx_w[n] + 1) == tx_r[n])
        ;
    tx_ring[n][tx_w[n]] = b;
    tx_w[n]++;
    mask_set(n ? 0x10 : 0x01);
    ints_off();
    DU_ISR = mc_mask;
    ints_level3();
}

void mc_set_baud_rate(int n, u8 code)
{
    /* Everything queued leaves at the old rate first. */
    while (tx_r[n] != tx_w[n])
        ;
    while (!(DU_SR(n) & SR_TXEMT))
        ;
    DU_SR(n) = (u8)(code << 4 | code);
    rx_r[n] = 0;
    rx_w[n] = 0;
}

#ifdef MON_PACKED
/* on: channel n's receiver is left to the caller, who reads the DUART
   itself; off: the interrupt fills its ring again. */
void mc_rx_polled(int n, int on)
{
    u8 bit = n ? 0x20 : 0x02;
    if (on)
        mask_clear(bit);
    else
        mask_set(bit);
    ints_off();
    DU_ISR = mc_mask;
    ints_level3();
}
#endif

static void tx_service(int n, u8 bit)
{
    if (tx_r[n] != tx_w[n]) {
        DU_DATA(n) = tx_ring[n][tx_r[n]];
        tx_r[n]++;
    }
    if (tx_r[n] == tx_w[n]) {
        mask_clear(bit);
        DU_ISR = mc_mask;
    }
}

/* Called from the interrupt entry with all interrupts masked. */
void mc_interrupt(void)
{
    u8 s = DU_ISR & mc_mask;
    if (!s)
        return;
    if (s & 0x02) {
        rx_ring[0][rx_w[0]] = DU_DATA(0);
        rx_w[0]++;
    }
    if (s & 0x20) {
        rx_ring[1][rx_w[1]] = DU_DATA(1);
        rx_w[1]++;
    }
    if (s & 0x01)
        tx_service(0, 0x01);
    if (s & 0x10)
        tx_service(1, 0x10);
}
