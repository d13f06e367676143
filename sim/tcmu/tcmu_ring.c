/*
 * Reads and answers entries of the TCMU command ring in a mapping shared with the kernel, using
 * the kernel's own structures. tcmu_ring_check_mailbox validates the layout once. tcmu_ring_read
 * then decodes the entry at the tail into a tcmu_ring_command, checking each offset and length
 * against the ring and the mapping. tcmu_ring_respond writes status and sense over that entry, and
 * tcmu_ring_advance moves the tail past it. Head and tail are loaded with acquire ordering, and
 * the tail is stored with release ordering.
 */
#include "sim/tcmu/tcmu_ring.h"

#include <linux/target_core_user.h>
#include <stdio.h>
#include <string.h>

_Static_assert(sizeof(void*) == 8, "the ring's iovecs are the kernel's: a 64-bit handler");

static struct tcmu_mailbox* mailbox(const void* map)
{
    return (struct tcmu_mailbox*)map;
}

int tcmu_ring_check_mailbox(const void* map, size_t map_size, uint16_t* flags, char* why,
                            size_t why_size)
{
    const struct tcmu_mailbox* mb = mailbox(map);
    /* This is checked before any mailbox field is read, so a short mapping is never read past its
       end. */
    if (map_size < sizeof(*mb)) {
        snprintf(why, why_size, "mapping of %zu bytes holds no mailbox", map_size);
        return -1;
    }
    if (mb->version != TCMU_MAILBOX_VERSION) {
        snprintf(why, why_size, "mailbox version %u, not %u", mb->version, TCMU_MAILBOX_VERSION);
        return -1;
    }
    /* The ring must start after the mailbox and end inside the mapping. The 64-bit sum keeps
       cmdr_off + cmdr_size from wrapping, as 0xFFFFF000 + 0x2000 would in 32 bits. */
    if (mb->cmdr_off < sizeof(*mb) || mb->cmdr_size == 0 ||
        (uint64_t)mb->cmdr_off + mb->cmdr_size > map_size) {
        snprintf(why, why_size, "command ring at %u, %u bytes, outside the mapping of %zu bytes",
                 mb->cmdr_off, mb->cmdr_size, map_size);
        return -1;
    }
    *flags = mb->flags;
    return 0;
}

uint32_t tcmu_ring_head(const void* map)
{
    /* Acquire ordering: reads of entries made after this load are not moved before it. */
    return __atomic_load_n(&mailbox(map)->cmd_head, __ATOMIC_ACQUIRE);
}

uint32_t tcmu_ring_tail(const void* map)
{
    return __atomic_load_n(&mailbox(map)->cmd_tail, __ATOMIC_ACQUIRE);
}

uint32_t tcmu_cdb_length(uint8_t opcode)
{
    /* The SCSI command groups: the table of the kernel's scsi_command_size. */
    static const uint8_t sizes[8] = {6, 10, 10, 12, 16, 12, 10, 10};
    /* The opcode's top three bits pick the group: 0x28 >> 5 is 1, so 0x28 takes entry 1's length. */
    return sizes[(opcode >> 5) & 7];
}

int tcmu_ring_read(const void* map, size_t map_size, struct tcmu_ring_command* command,
                   char* why, size_t why_size)
{
    const struct tcmu_mailbox* mb = mailbox(map);
    const uint8_t* ring = (const uint8_t*)map + mb->cmdr_off;
    uint32_t offset = tcmu_ring_tail(map);
    uint32_t head = tcmu_ring_head(map);
    /* Cleared first, so data_length starts at 0 and unused fields are zero on every return, errors
       included. */
    memset(command, 0, sizeof(*command));
    command->offset = offset;
    /* Entries start on TCMU_OP_ALIGN_SIZE boundaries, so an unaligned tail cannot point at one. */
    if (offset >= mb->cmdr_size || head >= mb->cmdr_size || offset % TCMU_OP_ALIGN_SIZE != 0) {
        snprintf(why, why_size, "tail %u or head %u outside the ring of %u bytes", offset, head,
                 mb->cmdr_size);
        return -1;
    }
    /* The header must fit before len_op and cmd_id are read from it. */
    if ((uint64_t)offset + sizeof(struct tcmu_cmd_entry_hdr) > mb->cmdr_size) {
        snprintf(why, why_size, "entry header at %u crosses the ring's end", offset);
        return -1;
    }
    const struct tcmu_cmd_entry* entry = (const struct tcmu_cmd_entry*)(ring + offset);
    uint32_t len_op = entry->hdr.len_op;
    /* len_op packs the entry's length and its operation into one word; the tcmu_hdr_get_ helpers
       split it. */
    command->length = tcmu_hdr_get_len(len_op);
    command->kind = (int)tcmu_hdr_get_op(len_op);
    command->cmd_id = entry->hdr.cmd_id;
    /* A zero length would leave the tail in place after tcmu_ring_advance, and the same entry
       would be read again. An unaligned length would misalign the next entry. */
    if (command->length == 0 || command->length % TCMU_OP_ALIGN_SIZE != 0 ||
        (uint64_t)offset + command->length > mb->cmdr_size) {
        snprintf(why, why_size, "entry at %u has length %u (ring of %u bytes)", offset,
                 command->length, mb->cmdr_size);
        return -1;
    }
    /* Padding and task management entries need only their length, which the caller uses to
       advance. */
    if (command->kind == TCMU_RING_PAD || command->kind == TCMU_RING_TMR)
        return 0;
    if (command->kind != TCMU_RING_CMD) {
        snprintf(why, why_size, "entry at %u has unknown operation %d", offset, command->kind);
        return -1;
    }
    size_t base = offsetof(struct tcmu_cmd_entry, req.iov);
    if (command->length < sizeof(struct tcmu_cmd_entry) || command->length < base) {
        snprintf(why, why_size, "command entry at %u too short: %u bytes", offset,
                 command->length);
        return -1;
    }
    uint32_t iov_count = entry->req.iov_cnt;
    if (entry->req.iov_bidi_cnt != 0 || entry->req.iov_dif_cnt != 0) {
        snprintf(why, why_size, "command entry at %u has bidirectional or DIF data (%u, %u)",
                 offset, entry->req.iov_bidi_cnt, entry->req.iov_dif_cnt);
        return -1;
    }
    /* TCMU_RING_MAX_IOV bounds the copy into iov_offset and iov_length, and the vector array must
       also fit inside the entry. */
    if (iov_count > TCMU_RING_MAX_IOV ||
        base + (uint64_t)iov_count * sizeof(struct iovec) > command->length) {
        snprintf(why, why_size, "command entry at %u: %u data vectors do not fit its %u bytes",
                 offset, iov_count, command->length);
        return -1;
    }
    /* The CDB lies inside the entry, after its data vectors. */
    uint64_t entry_start = (uint64_t)mb->cmdr_off + offset;
    uint64_t entry_end = entry_start + command->length;
    uint64_t cdb_off = entry->req.cdb_off;
    /* cdb_off counts from the mapping's start, not the ring's, so it is compared with the entry's
       absolute bounds. For example, with cmdr_off 4096 and the entry at tail 128, cdb_off must be
       at least 4224 + base. */
    if (cdb_off < entry_start + base || cdb_off >= entry_end) {
        snprintf(why, why_size, "command entry at %u: CDB offset %llu outside the entry", offset,
                 (unsigned long long)cdb_off);
        return -1;
    }
    const uint8_t* cdb = (const uint8_t*)map + cdb_off;
    /* The length comes from the opcode, not from the entry. It is at most 16, the size of
       command->cdb. */
    command->cdb_length = tcmu_cdb_length(cdb[0]);
    if (cdb_off + command->cdb_length > entry_end) {
        snprintf(why, why_size, "command entry at %u: CDB of %u bytes crosses the entry's end",
                 offset, command->cdb_length);
        return -1;
    }
    memcpy(command->cdb, cdb, command->cdb_length);
    /* The data area follows the command ring. Each iov_base is taken as an offset in the mapping,
       not as a pointer. */
    uint64_t data_start = (uint64_t)mb->cmdr_off + mb->cmdr_size;
    command->iov_count = iov_count;
    for (uint32_t i = 0; i < iov_count; i++) {
        uint64_t at = (uint64_t)(uintptr_t)entry->req.iov[i].iov_base;
        uint64_t len = entry->req.iov[i].iov_len;
        /* at <= map_size is checked first, so len > map_size - at cannot underflow, and at + len
           is never computed. */
        if (at < data_start || at > map_size || len > map_size - at) {
            snprintf(why, why_size,
                     "command entry at %u: data vector %u (%llu bytes at %llu) outside the data "
                     "area",
                     offset, i, (unsigned long long)len, (unsigned long long)at);
            return -1;
        }
        command->iov_offset[i] = at;
        command->iov_length[i] = len;
        command->data_length += len;
    }
    return 0;
}

void tcmu_ring_respond(void* map, const struct tcmu_ring_command* command, uint8_t status,
                       const uint8_t* sense, size_t sense_length, int read_len_valid,
                       uint32_t read_len)
{
    const struct tcmu_mailbox* mb = mailbox(map);
    struct tcmu_cmd_entry* entry =
        (struct tcmu_cmd_entry*)((uint8_t*)map + mb->cmdr_off + command->offset);
    /* The response overlays the request: everything needed was copied out. */
    entry->rsp.scsi_status = status;
    /* The whole sense buffer is zeroed so that request bytes overlaid by it do not show past the
       copied sense. */
    memset(entry->rsp.sense_buffer, 0, TCMU_SENSE_BUFFERSIZE);
    /* Longer sense is cut to the buffer's size. */
    if (sense_length > TCMU_SENSE_BUFFERSIZE)
        sense_length = TCMU_SENSE_BUFFERSIZE;
    if (sense_length > 0)
        memcpy(entry->rsp.sense_buffer, sense, sense_length);
    if (read_len_valid) {
        /* The flag is set only together with read_len, so the kernel sees both or neither. */
        entry->hdr.uflags |= TCMU_UFLAG_READ_LEN;
        entry->rsp.read_len = read_len;
    }
}

void tcmu_ring_advance(void* map, const struct tcmu_ring_command* command)
{
    struct tcmu_mailbox* mb = mailbox(map);
    /* The modulo wraps the tail to 0 when the entry ends at the ring's end. For example, offset
       65472 plus length 64 in a 65536-byte ring gives 0. */
    uint32_t tail = (command->offset + command->length) % mb->cmdr_size;
    /* Release ordering: the response written before this store is ordered before the new tail. */
    __atomic_store_n(&mb->cmd_tail, tail, __ATOMIC_RELEASE);
}
