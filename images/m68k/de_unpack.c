/* SPDX-License-Identifier: GPL-2.0-or-later */
/* LZ4 block decoder: sequences of a token, literals and a match, read from
   the receive ring. Every literal run and match is checked against the input
   left and the room left in the block before a byte is copied; a match may
   not reach before the block's first byte. The receiver is polled every 128
   bytes written, so the DUART's FIFO never fills while a block decodes. */
#include "monitor.h"

#ifdef MON_PACKED

#define NEXT(r) (((r) + 1) & PK_MASK)
#define POLL_EVERY 127U

int unpack_block(u8 *out, unsigned n, const u8 *ring, unsigned r, unsigned len)
{
    unsigned o = 0;
    for (;;) {
        unsigned token, lit, m, off;
        u8 b;
        pk_poll();
        if (len == 0)
            return 1; /* the block must end with literals */
        token = ring[r];
        r = NEXT(r);
        len--;
        lit = token >> 4;
        if (lit == 15) {
            do {
                if (len == 0)
                    return 1;
                b = ring[r];
                r = NEXT(r);
                len--;
                lit += b;
            } while (b == 255);
        }
        if (lit > len || lit > n - o)
            return 1;
        len -= lit;
        while (lit-- > 0) {
            out[o++] = ring[r];
            r = NEXT(r);
            if (!(o & POLL_EVERY))
                pk_poll();
        }
        if (len == 0)
            return o != n;
        if (len < 2)
            return 1;
        off = ring[r];
        r = NEXT(r);
        off |= (unsigned)ring[r] << 8;
        r = NEXT(r);
        len -= 2;
        if (off == 0 || off > o)
            return 1;
        m = (token & 15) + 4;
        if ((token & 15) == 15) {
            do {
                if (len == 0)
                    return 1;
                b = ring[r];
                r = NEXT(r);
                len--;
                m += b;
            } while (b == 255);
        }
        if (m > n - o)
            return 1;
        while (m-- > 0) {
            out[o] = out[o - off];
            o++;
            if (!(o & POLL_EVERY))
                pk_poll();
        }
    }
}

#endif
