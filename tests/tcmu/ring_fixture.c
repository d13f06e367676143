/*
 * Lays out, in a caller buffer of FIXTURE_MAP_SIZE bytes, a mailbox at offset 0, a command ring of
 * FIXTURE_RING_SIZE bytes at FIXTURE_RING_OFF, and the data area right after the ring.
 * fixture_init clears the buffer and the file-level data_used counter, so it must run before
 * entries are added. The add functions write at cmd_head and advance it; the readers return what a
 * server wrote into an entry's response; the setters overwrite single fields with no checks, which
 * is how tests build malformed entries. The one static counter means only one map is built at a
 * time.
 */
#include "tests/tcmu/ring_fixture.h"

#include <linux/target_core_user.h>
#include <string.h>

static struct tcmu_mailbox* mb(void* map)
{
    return (struct tcmu_mailbox*)map;
}

static struct tcmu_cmd_entry* entry_at(const void* map, uint32_t offset)
{
    return (struct tcmu_cmd_entry*)((uint8_t*)map + FIXTURE_RING_OFF + offset);
}

/* Bytes of the data area handed out since fixture_init. Each command's vectors follow the previous
   command's; the count never wraps and is not checked against the map size. */
static uint32_t data_used;

void fixture_init(void* map, uint16_t flags)
{
    memset(map, 0, FIXTURE_MAP_SIZE);
    mb(map)->version = TCMU_MAILBOX_VERSION;
    mb(map)->flags = flags;
    mb(map)->cmdr_off = FIXTURE_RING_OFF;
    mb(map)->cmdr_size = FIXTURE_RING_SIZE;
    data_used = 0;
}

static uint32_t align8(uint32_t n)
{
    return (n + 7) & ~7u;
}

uint32_t fixture_add_command(void* map, const uint8_t* cdb, uint32_t cdb_length,
                             const uint32_t* iov_lengths, uint32_t iov_count,
                             const uint8_t* data_out)
{
    uint32_t offset = mb(map)->cmd_head;
    /* As the kernel places it: the CDB after the vectors, and never inside
     * the entry's fixed part. */
    uint32_t base = (uint32_t)offsetof(struct tcmu_cmd_entry, req.iov) +
                    iov_count * (uint32_t)sizeof(struct iovec);
    /* With few vectors they end inside the entry's fixed part (its response union), so the CDB is
       pushed past that part. With more vectors it follows the last one. */
    if (base < sizeof(struct tcmu_cmd_entry))
        base = (uint32_t)sizeof(struct tcmu_cmd_entry);
    /* The CDB is rounded up to 8 bytes: a 6-byte CDB takes 8 and a 10-byte one 16, which keeps
       every entry 8-aligned. */
    uint32_t length = base + align8(cdb_length);
    struct tcmu_cmd_entry* e = entry_at(map, offset);
    /* The entry is written at offset without wrapping, so it must fit before the ring's end. */
    memset(e, 0, length);
    e->hdr.len_op = length | TCMU_OP_CMD;
    /* Offset 0 gives id 1 and offset 64 gives id 9, so ids are never 0 and are distinct within one
       ring. */
    e->hdr.cmd_id = (uint16_t)(offset / 8 + 1);
    e->req.iov_cnt = iov_count;
    uint64_t data_start = FIXTURE_RING_OFF + FIXTURE_RING_SIZE;
    for (uint32_t i = 0; i < iov_count; i++) {
        uint64_t at = data_start + data_used;
        /* iov_base holds an offset from the start of the mapping, not an address. A fresh
           fixture's first vector is at 128 + 4096 = 4224. */
        e->req.iov[i].iov_base = (void*)(uintptr_t)at;
        e->req.iov[i].iov_len = iov_lengths[i];
        if (data_out != NULL) {
            /* data_out is read straight through across the vectors. A null data_out leaves the
               area as it is: zeros after init, or earlier contents. */
            memcpy((uint8_t*)map + at, data_out, iov_lengths[i]);
            data_out += iov_lengths[i];
        }
        data_used += iov_lengths[i];
    }
    /* cdb_off, like the vector bases, counts from the start of the mapping. */
    e->req.cdb_off = FIXTURE_RING_OFF + offset + base;
    memcpy((uint8_t*)map + e->req.cdb_off, cdb, cdb_length);
    /* The head wraps at the ring size: offset 4032 plus length 64 gives 0. */
    mb(map)->cmd_head = (offset + length) % FIXTURE_RING_SIZE;
    return offset;
}

uint32_t fixture_add_pad(void* map, uint32_t length)
{
    uint32_t offset = mb(map)->cmd_head;
    struct tcmu_cmd_entry* e = entry_at(map, offset);
    /* A pad has only a header; the bytes it covers are left as they were. */
    memset(e, 0, sizeof(e->hdr));
    e->hdr.len_op = length | TCMU_OP_PAD;
    mb(map)->cmd_head = (offset + length) % FIXTURE_RING_SIZE;
    return offset;
}

uint8_t* fixture_data_area(void* map)
{
    return (uint8_t*)map + FIXTURE_RING_OFF + FIXTURE_RING_SIZE;
}

uint8_t fixture_status(const void* map, uint32_t entry_offset)
{
    return entry_at(map, entry_offset)->rsp.scsi_status;
}

const uint8_t* fixture_sense(const void* map, uint32_t entry_offset)
{
    return (const uint8_t*)entry_at(map, entry_offset)->rsp.sense_buffer;
}

int fixture_read_len(const void* map, uint32_t entry_offset, uint32_t* read_len)
{
    struct tcmu_cmd_entry* e = entry_at(map, entry_offset);
    *read_len = e->rsp.read_len;
    /* read_len is copied in every case, but it is only meaningful when the returned flag is 1. */
    return (e->hdr.uflags & TCMU_UFLAG_READ_LEN) != 0;
}

uint32_t fixture_tail(const void* map)
{
    return ((const struct tcmu_mailbox*)map)->cmd_tail;
}

uint32_t fixture_head(const void* map)
{
    return ((const struct tcmu_mailbox*)map)->cmd_head;
}

void fixture_set_len_op(void* map, uint32_t entry_offset, uint32_t length, uint32_t op)
{
    entry_at(map, entry_offset)->hdr.len_op = length | op;
}

void fixture_set_cdb_off(void* map, uint32_t entry_offset, uint64_t cdb_off)
{
    entry_at(map, entry_offset)->req.cdb_off = cdb_off;
}

void fixture_set_iov(void* map, uint32_t entry_offset, uint32_t index, uint64_t base,
                     uint64_t length)
{
    entry_at(map, entry_offset)->req.iov[index].iov_base = (void*)(uintptr_t)base;
    entry_at(map, entry_offset)->req.iov[index].iov_len = length;
}

void fixture_set_counts(void* map, uint32_t entry_offset, uint32_t iov, uint32_t bidi,
                        uint32_t dif)
{
    struct tcmu_cmd_entry* e = entry_at(map, entry_offset);
    e->req.iov_cnt = iov;
    e->req.iov_bidi_cnt = bidi;
    e->req.iov_dif_cnt = dif;
}

void fixture_set_mailbox(void* map, uint16_t version, uint32_t cmdr_off, uint32_t cmdr_size)
{
    mb(map)->version = version;
    mb(map)->cmdr_off = cmdr_off;
    mb(map)->cmdr_size = cmdr_size;
}

void fixture_set_tail(void* map, uint32_t tail)
{
    mb(map)->cmd_tail = tail;
}
