/* The TCMU command ring as the kernel lays it out in the shared mapping
 * (Documentation/target/tcmu-design.rst): mailbox, command ring, data area.
 * The kernel's header does not compile as C++, so only tcmu_ring.c sees it;
 * this interface is plain C. Every offset read from the mapping is checked
 * before use: a malformed entry is reported, never followed. */
#ifndef KORVEL_TCMU_RING_H
#define KORVEL_TCMU_RING_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { TCMU_RING_PAD = 0, TCMU_RING_CMD = 1, TCMU_RING_TMR = 2 };

#define TCMU_RING_MAX_IOV 256
#define TCMU_RING_MAX_CDB 16
#define TCMU_RING_SENSE_SIZE 96

struct tcmu_ring_command {
    uint32_t offset; /* of the entry in the command ring */
    uint32_t length;
    int kind;
    uint16_t cmd_id;
    uint8_t cdb[TCMU_RING_MAX_CDB]; /* as the ring holds it */
    uint32_t cdb_length;            /* the opcode's standard length */
    uint32_t iov_count;
    uint64_t iov_offset[TCMU_RING_MAX_IOV]; /* in the mapping */
    uint64_t iov_length[TCMU_RING_MAX_IOV];
    uint64_t data_length; /* sum of iov_length */
};

/* The mapping's layout as the mailbox gives it. 0, or -1 with why. */
int tcmu_ring_check_mailbox(const void* map, size_t map_size, uint16_t* flags, char* why,
                            size_t why_size);

uint32_t tcmu_ring_head(const void* map);
uint32_t tcmu_ring_tail(const void* map);

/* Reads the entry at the ring's tail into command (CDB and data areas
 * copied out or checked). 0, or -1 with why for a malformed entry. */
int tcmu_ring_read(const void* map, size_t map_size, struct tcmu_ring_command* command,
                   char* why, size_t why_size);

/* Writes the response of a command entry: status, up to 96 sense bytes and,
 * when read_len_valid, the count of data-in bytes transferred. */
void tcmu_ring_respond(void* map, const struct tcmu_ring_command* command, uint8_t status,
                       const uint8_t* sense, size_t sense_length, int read_len_valid,
                       uint32_t read_len);

/* Moves the tail past the entry: the kernel may reuse its space. */
void tcmu_ring_advance(void* map, const struct tcmu_ring_command* command);

/* The standard CDB length of an opcode, as the kernel's target core keeps it. */
uint32_t tcmu_cdb_length(uint8_t opcode);

#ifdef __cplusplus
}
#endif

#endif
