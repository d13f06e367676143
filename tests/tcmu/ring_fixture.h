/* The kernel's side of a TCMU mapping, for tests: a mailbox, a command ring
 * and a data area in ordinary memory, with entries placed as the kernel
 * places them, and ways to spoil them. */
#ifndef KORVEL_TEST_RING_FIXTURE_H
#define KORVEL_TEST_RING_FIXTURE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { FIXTURE_RING_OFF = 128, FIXTURE_RING_SIZE = 4096, FIXTURE_MAP_SIZE = 65536 };

void fixture_init(void* map, uint16_t flags);
/* A command entry at the head: its CDB (the ring keeps cdb_length bytes) and
 * data vectors of the given lengths placed in the data area (data-out bytes
 * copied in when given). Returns the entry's offset in the ring. */
uint32_t fixture_add_command(void* map, const uint8_t* cdb, uint32_t cdb_length,
                             const uint32_t* iov_lengths, uint32_t iov_count,
                             const uint8_t* data_out);
uint32_t fixture_add_pad(void* map, uint32_t length);
/* The data area: the vectors of all commands lie there back to back in the
 * order they were added (the response overlays an entry's own vectors). */
uint8_t* fixture_data_area(void* map);
uint8_t fixture_status(const void* map, uint32_t entry_offset);
const uint8_t* fixture_sense(const void* map, uint32_t entry_offset);
int fixture_read_len(const void* map, uint32_t entry_offset, uint32_t* read_len);
uint32_t fixture_tail(const void* map);
uint32_t fixture_head(const void* map);

/* Spoilers, on the entry at entry_offset (or the mailbox). */
void fixture_set_len_op(void* map, uint32_t entry_offset, uint32_t length, uint32_t op);
void fixture_set_cdb_off(void* map, uint32_t entry_offset, uint64_t cdb_off);
void fixture_set_iov(void* map, uint32_t entry_offset, uint32_t index, uint64_t base,
                     uint64_t length);
void fixture_set_counts(void* map, uint32_t entry_offset, uint32_t iov, uint32_t bidi,
                        uint32_t dif);
void fixture_set_mailbox(void* map, uint16_t version, uint32_t cmdr_off, uint32_t cmdr_size);
void fixture_set_tail(void* map, uint32_t tail);

#ifdef __cplusplus
}
#endif

#endif
