/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Flash driver: 16-bit flash at 0x400000 with the AMD command set, or
   (MON_PAGE_FLASH) the page-program chip. */
#include "monitor.h"

#define FLASH ((volatile u16 *)FLASH_BASE)

#ifndef MON_PAGE_FLASH

static void unlock(void)
{
#ifndef MON_NO_RESET_CYCLE
    *FLASH = 0xF0;
#endif
    *FLASH_U = 0xAA;
    *FLASH_L = 0x55;
}

/* The program cycles: the chip works on while the CPU goes on. */
void am_start_program(volatile u16 *address, u16 word)
{
    unlock();
    *FLASH_U = 0xA0;
    *address = word;
}

int am_program_word(volatile u16 *address, u16 word)
{
    int reads;
    am_start_program(address, word);
    for (reads = 0; reads <= AM_PROGRAM_READS; reads++)
        if (*address == word)
            return 0;
    return 1;
}

static void erase_unlock(void)
{
    unlock();
    *FLASH_U = 0x80;
    *FLASH_U = 0xAA;
    *FLASH_L = 0x55;
}

int am_erase_page(volatile u16 *address)
{
    erase_unlock();
    *address = 0x30;
    while (!(*address & 0x80))
        ;
    return 0;
}

/* The AMD chip is back in read mode once a program or erase has ended. */
void am_read_array(void)
{
}

int am_erase_chip(void)
{
    erase_unlock();
    *FLASH_U = 0x10;
    while (!(*FLASH & 0x80))
        ;
    return 0;
}

#else

static void unlock(void)
{
    *FLASH_U = 0xAA;
    *FLASH_L = 0x55;
}

static void flash_reset(void)
{
    unlock();
    *FLASH_U = 0xF0;
}

static u16 read_status(void)
{
    unlock();
    *FLASH_U = 0x70;
    return *FLASH_U;
}

static void clear_status(void)
{
    unlock();
    *FLASH_U = 0x50;
}

int am_program_page(volatile u16 *address, const u8 *data)
{
    volatile int pause;
    int i;
    unlock();
    *FLASH_U = 0xA0;
    for (i = 0; i < 64; i++)
        address[i] = (u16)(data[2 * i] << 8 | data[2 * i + 1]);
    for (pause = 0; pause < 100; pause++)
        ;
    if (read_status() & 0x80) {
        clear_status();
        return 1;
    }
    return 0;
}

/* After a page program the chip answers reads with its status word: wait
   (bounded) until it is ready, then back to reading the array. */
void am_read_array(void)
{
    long polls;
    for (polls = 0; polls < 200000L && !(read_status() & 0x80); polls++)
        ;
    flash_reset();
}

int am_erase_chip(void)
{
    if (read_status() & 0x80)
        clear_status();
    unlock();
    *FLASH_U = 0x80;
    unlock();
    *FLASH_U = 0x10;
    read_status();
    while (!(*FLASH_U & 0x80))
        ;
    flash_reset();
    return 0;
}

#endif
