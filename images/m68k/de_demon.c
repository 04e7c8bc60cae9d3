/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Command interpreter: frames from the loader on either DUART channel. */
#include "monitor.h"

/* Runs the monitor's endless command loop. main takes one checked frame at a time from either
   serial channel into a single buffer and picks a handler by the command byte. Handlers answer
   with a lone ACK or NAK, or build a data reply over the request in that same buffer. PORT is
   shared by receiving and sending: it stays on the channel that last delivered a byte, so answers
   go back there. Unknown or too short commands get no answer. */
#define RSP_DATA 0x92
#define POLLS 100000L

__attribute__((section(".vars.port"))) u32 PORT;

void wait(void) {}

u32 get_n_bytes(const u8 *p, int n)
{
    /* Most significant byte first: 00 40 00 10 gives 0x400010. Reading bytewise also works where p
       is odd. */
    u32 v = 0;
    while (n-- > 0)
        v = v << 8 | *p++;
    return v;
}

int is_odd(u32 v) { return (int)(v & 1); }

u32 get_address(const u8 *buffer) { return get_n_bytes(buffer + 2, 4); }

static void send(u8 b) { mc_send_byte((int)PORT, b); }

/* buffer: RspData, n, n bytes, checksum. */
void send_buffer(const u8 *buffer)
{
    int i;
    /* Besides the n data bytes, the code, the length and the checksum go out: a CRC reply with n =
       4 sends 7 bytes between the 02 00 lead-in and the closing 03. */
    int count = buffer[1] + 3;
    send(0x02);
    send(0x00);
    for (i = 0; i < count; i++)
        send(buffer[i]);
    send(0x03);
}

int get_byte_timeout(u8 *dest)
{
    long polls = POLLS;
    /* Each miss switches to the other channel, so both are watched in turn. A hit leaves PORT
       where the byte came from, and the next byte is looked for there first. On a time-out dest
       keeps its old value. */
    while (--polls > 0) {
        if (mc_byte_ready((int)PORT)) {
            *dest = mc_get_byte((int)PORT);
            return 0;
        }
        PORT = PORT ? 0 : 1;
    }
    return 1;
}

/* buffer: cmd, len, payload, checksum, end byte. */
u8 get_next_command(u8 *buffer)
{
    for (;;) {
        /* Cleared for each new hunt: a time-out leaves b alone, and a stale 0x02 from a broken
           frame would otherwise pass as a new start. */
        u8 b = 0;
        u8 sum;
        int i;
        do {
            /* 0x05 outside a frame is answered by a bare ACK, and the hunt goes on. */
            if (get_byte_timeout(&b) == 0 && b == 0x05)
                send(ACK);
        } while (b != 0x02);
        if (get_byte_timeout(&b) || b != 0x00)
            goto bad;
        if (get_byte_timeout(&buffer[0]) || get_byte_timeout(&buffer[1]))
            goto bad;
        /* The sum covers command, length and payload, modulo 256, but not the 02 00 lead-in: 02 00
           89 00 89 03 is a complete frame without payload. */
        sum = (u8)(buffer[0] + buffer[1]);
        for (i = 0; i < buffer[1]; i++) {
            if (get_byte_timeout(&buffer[2 + i]))
                goto bad;
            sum = (u8)(sum + buffer[2 + i]);
        }
        /* i equals the payload length here, so the checksum is at 2 + i and the end byte at 3 + i. */
        if (get_byte_timeout(&buffer[2 + i]) || buffer[2 + i] != sum)
            goto bad;
        if (get_byte_timeout(&buffer[3 + i]) || buffer[3 + i] != 0x03)
            goto bad;
        return buffer[0];
    /* A broken frame is dropped without a NAK; the sender only notices the silence. */
    bad:
        wait();
    }
}

/* The flash this monitor may program, erase and check: whatever lies
   outside (the rest of the chip, RAM, registers) is never touched by a flash
   command. */
static const struct area {
    u32 from, to; /* to: exclusive */
} flash_areas[] = {
    {FLASH_BASE, FLASH_END},
#ifdef FLASH_UPPER
    {FLASH_UPPER, FLASH_UPPER_END},
#endif
};

/* Addresses from..to (exclusive) lie inside one flash area. */
static int in_flash(u32 from, u32 to)
{
    unsigned i;
    /* Refuses ranges whose end wrapped past 32 bits: 0xFFFFFFF0 plus 0x20 gives 0x10. */
    if (to < from)
        return 0;
    for (i = 0; i < sizeof flash_areas / sizeof flash_areas[0]; i++)
        if (from >= flash_areas[i].from && to <= flash_areas[i].to)
            return 1;
    return 0;
}

void upload_data(u8 *buffer)
{
    /* Address and count must be read before the reply is built, because the fifth data byte
       overwrites buffer[6], the count. */
    volatile const u8 *src = (volatile const u8 *)get_address(buffer);
    u8 n = buffer[6];
    u8 sum;
    int i;
    /* The page-program chip may still be answering reads with its status. */
    am_read_array();
    buffer[0] = RSP_DATA;
    buffer[1] = n;
    sum = (u8)(RSP_DATA + n);
    for (i = 0; i < n; i++) {
        buffer[2 + i] = src[i];
        sum = (u8)(sum + buffer[2 + i]);
    }
    buffer[2 + n] = sum;
    send_buffer(buffer);
}

void download_data(const u8 *buffer)
{
    volatile u8 *dest = (volatile u8 *)get_address(buffer);
    /* The payload is a 4-byte address, then data; main's check for at least 4 keeps this from
       wrapping. */
    u8 n = (u8)(buffer[1] - 4);
    int i;
    for (i = 0; i < n; i++)
        dest[i] = buffer[6 + i];
    send(ACK);
}

void run_code_at(const u8 *buffer)
{
    void (*code)(void) = (void (*)(void))get_address(buffer);
    /* Nothing is sent for this command. Code that returns comes back to the command loop. */
    code();
}

#ifndef MON_PAGE_FLASH
int flash_program(const u8 *buffer)
{
    u32 a = get_address(buffer);
    int n = (u8)(buffer[1] - 4);
    const u8 *d = buffer + 6;
    int failed = 0;
    volatile u16 *w;
    if (n == 0)
        return ACK;
    /* Checks the whole words touched, not just the bytes: 2 bytes at 0x400001 need 0x400000 up to
       0x400004. */
    if (!in_flash(a & ~1UL, (a + (u32)n + 1) & ~1UL))
        return NAK;
    if (is_odd(a)) {
        /* Flash is programmed by words, so an odd start rewrites the even byte before it with its
           present value. */
        w = (volatile u16 *)(a - 1);
        failed = am_program_word(w, (u16)((*w & 0xFF00) | *d++));
        a++;
        n--;
    }
    while (!failed && n > 1) {
        failed = am_program_word((volatile u16 *)a, (u16)(d[0] << 8 | d[1]));
        d += 2;
        a += 2;
        n -= 2;
    }
    if (!failed && n == 1) {
        /* A last single byte is the high half of its word; the low half is kept as read. */
        w = (volatile u16 *)a;
        failed = am_program_word(w, (u16)(d[0] << 8 | (*w & 0x00FF)));
    }
    return failed ? NAK : ACK;
}
#else
/* One page of 128 bytes after the address. */
int flash_program(const u8 *buffer)
{
    u32 a = get_address(buffer);
    if (is_odd(a) || !in_flash(a, a + 128))
        return NAK;
    return am_program_page((volatile u16 *)a, buffer + 6) ? NAK : ACK;
}
#endif

/* CRC-32 (reflected polynomial 0xEDB88320, start and final XOR all ones) of
   up to CRC_MAX flash bytes; the table is made in RAM on first use, so the
   image carries no table and start-up does not wait for it. */
#define CRC_MAX 0x10000UL
static u32 crc_table[256];
static u8 crc_table_made;

static void make_crc_table(void)
{
    u32 i;
    int bit;
    for (i = 0; i < 256; i++) {
        u32 c = i;
        /* Eight shifts per entry: 128 moves down to 1 in seven, and the eighth yields 0xEDB88320. */
        for (bit = 0; bit < 8; bit++)
            c = (c & 1) ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
    }
    crc_table_made = 1;
}

/* Answers the CRC of count bytes at address in a data reply frame; a count of
   0 or above CRC_MAX, or bytes outside the flash areas, get NAK. */
static void flash_crc(u8 *buffer)
{
    volatile const u8 *p = (volatile const u8 *)get_address(buffer);
    u32 n = get_n_bytes(buffer + 6, 4);
    u32 crc = 0xFFFFFFFFUL;
    /* Starts with the reply's code and length already added. */
    u8 sum = RSP_DATA + 4;
    int i;
    if (n == 0 || n > CRC_MAX || !in_flash((u32)p, (u32)p + n)) {
        send(NAK);
        return;
    }
    if (!crc_table_made)
        make_crc_table();
    am_read_array();
    while (n-- > 0)
        crc = crc_table[(u8)(crc ^ *p++)] ^ (crc >> 8);
    crc = ~crc;
    buffer[0] = RSP_DATA;
    buffer[1] = 4;
    for (i = 0; i < 4; i++) {
        buffer[2 + i] = (u8)(crc >> (24 - 8 * i));
        sum = (u8)(sum + buffer[2 + i]);
    }
    buffer[6] = sum;
    send_buffer(buffer);
}

#ifdef MON_PACKED
/* CmdStreamPacked: count (4), address (4); whole words of one flash area. */
static void stream_packed(const u8 *buffer)
{
    /* The count comes before the address here, the reverse of flash_crc. */
    u32 count = get_n_bytes(buffer + 2, 4);
    u32 a = get_n_bytes(buffer + 6, 4);
    if (count == 0 || is_odd(count) || is_odd(a) || !in_flash(a, a + count)) {
        send(NAK);
        return;
    }
    send(pk_stream((int)PORT, a, count));
}
#endif

void baud_control(const u8 *buffer) { mc_set_baud_rate((int)PORT, buffer[2]); }

#ifdef MON_SECTOR_ERASE
/* The sectors cleared for a flash erase, in this order. */
static const u32 erase_sectors[] = {0x400000, 0x404000, 0x420000, 0x430000, 0x440000, 0x450000,
                                    0x460000, 0x470000, 0x480000, 0x490000, 0x4A0000, 0x4B0000,
                                    0x4C0000, 0x4D0000, 0x4E0000, 0x4F0000};
#endif

int erase_chip(void)
{
#ifdef MON_SECTOR_ERASE
    unsigned i;
    int failed = 0;
    /* Goes on after a failure, so the remaining sectors are still erased. */
    for (i = 0; i < sizeof erase_sectors / sizeof erase_sectors[0]; i++)
        failed |= am_erase_page((volatile u16 *)erase_sectors[i]);
    return failed;
#else
    return am_erase_chip();
#endif
}

static int erase_sector(const u8 *buffer)
{
#ifdef MON_PAGE_FLASH
    /* This chip has no sector erase the monitor could drive. */
    (void)buffer;
    return NAK;
#else
    /* The erase command is a word write, so the address is made even; any address in flash will
       do, not just a sector's first. */
    u32 a = get_address(buffer) & ~1UL;
    if (!in_flash(a, a + 2))
        return NAK;
    return am_erase_page((volatile u16 *)a) ? NAK : ACK;
#endif
}

#ifdef MON_EEPROM
/* Serial EEPROM: select on OP4, clock on OP6, data on port B bit 2. */
#define EE_SELECT 0x10
#define EE_CLOCK 0x40
#define EE_DATA 0x04

static void ee_select(int on)
{
    if (on)
        DU_OPRESET = EE_SELECT;
    else
        DU_OPSET = EE_SELECT;
}

static void ee_pulse(void)
{
    DU_OPRESET = EE_CLOCK;
    DU_OPSET = EE_CLOCK;
}

static void ee_direction(u16 setting, int out)
{
    /* Callers pair 0x007E with output and 0x007A with input. */
    BOARD16(0x1E38) = 0x0A05;
    BOARD16(0x1E36) = setting;
    BOARD16(0x1E38) = 0x0000;
    if (out)
        IM8(IM_DDRB) |= EE_DATA;
    else
        IM8(IM_DDRB) &= (u8)~EE_DATA;
}

static void ee_bits(u32 value, int bits)
{
    /* Highest bit first; the data line is set before the clock pulse. */
    while (bits-- > 0) {
        if ((value >> bits) & 1)
            IM8(IM_PORTB) |= EE_DATA;
        else
            IM8(IM_PORTB) &= (u8)~EE_DATA;
        ee_pulse();
    }
}

/* Thirteen bits: a leading 1, two of op, ten of word address. Reading byte address 6 sends 0x1803
   (op 2, word 3). */
static void ee_instruction(u32 op, u32 field) { ee_bits(1UL << 12 | op << 10 | (field & 0x3FF), 13); }

static u16 ee_read(u32 byte_address)
{
    u16 v = 0;
    int i;
    ee_select(0);
    ee_pulse();
    ee_select(1);
    ee_direction(0x007E, 1);
    ee_instruction(2, byte_address / 2);
    /* The data line must become an input before the EEPROM's answer is clocked in. */
    ee_direction(0x007A, 0);
    for (i = 0; i < 16; i++) {
        DU_OPRESET = EE_CLOCK;
        v = (u16)(v << 1 | ((IM8(IM_PORTB) & EE_DATA) ? 1 : 0));
        DU_OPSET = EE_CLOCK;
    }
    ee_select(0);
    return v;
}

static void ee_write(u32 byte_address, u16 value)
{
    long polls;
    ee_select(1);
    ee_direction(0x007E, 1);
    /* Op 0 with the top two field bits set enables writing; it needs a select cycle of its own
       before the write. */
    ee_instruction(0, 0x300);
    ee_select(0);
    ee_select(1);
    ee_instruction(1, byte_address / 2);
    ee_bits(value, 16);
    ee_select(0);
    ee_select(1);
    ee_direction(0x007A, 0);
    /* Waits for the data line to go high, but not for ever; running out of polls is not reported. */
    for (polls = 0; polls < 50000; polls++)
        if (IM8(IM_PORTB) & EE_DATA)
            break;
    ee_select(0);
}

static void eeprom_step(void)
{
    long n = ee_read(0);
    long m = ee_read(6);
    long a;
    /* Implausible values leave the EEPROM untouched. */
    if (n > 25 || m > 4096)
        return;
    /* Signed on purpose of the bound: n = 0 gives -2 and no pass, while n = 25 clears bytes 8 to
       47. */
    for (a = 8; a < 2 * n - 2; a += 2)
        ee_write((u32)a, 0xFFFF);
    for (a = m; a < 0x100; a += 2)
        ee_write((u32)a, 0xFFFF);
}
#endif

void main(void)
{
    /* The longest frame needs 259 bytes: command, length, 255 of payload, checksum and end byte. */
    u8 buffer[260];
    PORT = 0;
    crc_table_made = 0; /* RAM is not cleared at start-up */
#ifdef MON_EEPROM
    eeprom_step();
#endif
    for (;;) {
        u8 cmd = get_next_command(buffer);
        /* The cases compare this with what their handler reads, since bytes beyond it are left
           over from earlier frames. */
        u8 len = buffer[1];
        switch (cmd) {
        case 0x80:
            if (len >= 5)
                upload_data(buffer);
            break;
        case 0x81:
            if (len >= 4)
                download_data(buffer);
            break;
        case 0x82:
            if (len >= 4)
                run_code_at(buffer);
            break;
        case 0x83:
            if (len >= 4)
                send((u8)erase_sector(buffer));
            break;
        case 0x84:
#ifdef MON_PAGE_FLASH
            if (len >= 4 + 128)
#else
            if (len >= 4)
#endif
                send((u8)flash_program(buffer));
            break;
        case 0x86:
            if (len >= 1) {
                /* Acknowledged first, while the line still has the rate the host used. */
                send(ACK);
                baud_control(buffer);
            }
            break;
        case 0x89:
            buffer[0] = RSP_DATA;
            buffer[1] = 0;
            /* With length 0 the checksum is the code itself. */
            buffer[2] = RSP_DATA;
            send_buffer(buffer);
            break;
        case 0x8C:
            if (len >= 8)
                flash_crc(buffer);
            break;
#ifdef MON_PACKED
        case 0x8E:
            if (len >= 8)
                stream_packed(buffer);
            break;
#endif
        case 0x8F:
            /* Two answers: one on receipt, one with the result once the erase has ended. */
            send(ACK);
            send(erase_chip() ? NAK : ACK);
            break;
        default:
            break;
        }
    }
}
