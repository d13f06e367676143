/*
 * Turns trace_pipe text into dispatch records and pairs them with ring entries. LineSplitter cuts
 * the byte stream into whole lines. ParseDispatchLine keeps only scsi_dispatch_cmd_start lines and
 * reads the sender, host number and raw CDB from them. DispatchMatcher queues the records until
 * Take finds the oldest whose CDB begins with a ring entry's bytes. Take discards every record
 * before the match, so records must be added in the order the trace wrote them.
 */
#include "sim/tcmu/dispatch_trace.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace tcmudrive {

namespace {

// The task field "comm-pid" ends right before the spaces that lead to the
// CPU field "[NNN]"; comm itself may hold spaces and dashes.
bool ParseTask(const std::string& line, std::string* comm, int* pid)
{
    // Tries each '[' in turn and stops at the first bracket that holds only digits, which is the
    // CPU field. A '[' with no ']' after it, or an empty "[]", ends the whole parse with false
    // rather than being skipped.
    size_t cpu = std::string::npos;
    for (size_t at = line.find('['); at != std::string::npos; at = line.find('[', at + 1)) {
        size_t close = line.find(']', at);
        if (close == std::string::npos || close == at + 1)
            return false;
        bool digits = true;
        for (size_t i = at + 1; i < close; i++)
            digits = digits && isdigit((unsigned char)line[i]);
        // With record-tgid a "(tgid)" field stands before the CPU.
        if (digits) {
            cpu = at;
            break;
        }
    }
    if (cpu == std::string::npos)
        return false;
    // Walks back over the padding before the CPU field. If a "(tgid)" field ends there, the task
    // field ends before that field instead.
    size_t end = cpu;
    while (end > 0 && line[end - 1] == ' ')
        end--;
    if (end > 0 && line[end - 1] == ')') {
        size_t open = line.rfind('(', end);
        if (open == std::string::npos)
            return false;
        end = open;
        while (end > 0 && line[end - 1] == ' ')
            end--;
    }
    // The last dash before the end separates comm from pid, so dashes inside comm survive: "
    // korvel-flash-1234 (1234) [003]" gives comm "korvel-flash" and pid 1234. At least one digit
    // must follow the dash, and only digits may.
    size_t dash = line.rfind('-', end);
    if (dash == std::string::npos || dash + 1 >= end)
        return false;
    for (size_t i = dash + 1; i < end; i++)
        if (!isdigit((unsigned char)line[i]))
            return false;
    // Leading padding is not part of comm. If nothing but spaces stands before the dash, comm
    // would be empty and the line fails.
    size_t start = line.find_first_not_of(' ');
    if (start >= dash)
        return false;
    *comm = line.substr(start, dash - start);
    *pid = atoi(line.c_str() + dash + 1);
    return true;
}

}  // namespace

// Only the part before the event name goes to ParseTask, so brackets and dashes in the event's own
// fields cannot be taken for the CPU or the pid.
bool ParseDispatchLine(const std::string& line, DispatchRecord* record)
{
    size_t event = line.find(" scsi_dispatch_cmd_start: ");
    if (event == std::string::npos)
        return false;
    DispatchRecord r;
    if (!ParseTask(line.substr(0, event), &r.comm, &r.pid))
        return false;
    // host_no= and raw= are searched only after the event name. atoi gives 0 if no digits follow
    // host_no=.
    size_t host = line.find("host_no=", event);
    if (host == std::string::npos)
        return false;
    r.host = atoi(line.c_str() + host + 8);
    size_t raw = line.find("raw=", event);
    if (raw == std::string::npos)
        return false;
    // Reads hex byte pairs, each optionally followed by one space: "raw=3b 02 00)" gives three
    // bytes. The loop stops at the first character that does not begin a pair.
    size_t i = raw + 4;
    while (i + 1 < line.size() && isxdigit((unsigned char)line[i]) &&
           isxdigit((unsigned char)line[i + 1])) {
        r.cdb.push_back((uint8_t)strtoul(line.substr(i, 2).c_str(), nullptr, 16));
        i += 2;
        if (i < line.size() && line[i] == ' ')
            i++;
    }
    // The bytes must be non-empty, at most 32 (CdTarget's kMaxCdb), and closed by ')' right after
    // the last pair. A line cut off inside the byte list is rejected.
    if (r.cdb.empty() || r.cdb.size() > 32 || i >= line.size() || line[i] != ')')
        return false;
    *record = std::move(r);
    return true;
}

void DispatchMatcher::Add(DispatchRecord record)
{
    pending_.push_back(std::move(record));
}

// Checks records oldest first. A record matches when its CDB is at least ringLength long and
// starts with the ring's bytes; a 12-byte record matches a ring entry holding its first 10. With
// no match nothing is removed and false is returned.
bool DispatchMatcher::Take(const uint8_t* ringCdb, uint32_t ringLength, DispatchRecord* record,
                           uint32_t* dropped)
{
    *dropped = 0;
    for (size_t i = 0; i < pending_.size(); i++) {
        const std::vector<uint8_t>& cdb = pending_[i].cdb;
        bool match = cdb.size() >= ringLength;
        for (uint32_t k = 0; match && k < ringLength; k++)
            match = cdb[k] == ringCdb[k];
        if (!match)
            continue;
        *record = std::move(pending_[i]);
        *dropped = (uint32_t)i;
        // Erasing through index i removes the matched, moved-from record together with the i
        // records before it, which is the count reported in *dropped.
        pending_.erase(pending_.begin(), pending_.begin() + (long)i + 1);
        return true;
    }
    return false;
}

// Appends the new bytes to the held tail and emits each complete line without its '\n'. Feeding
// "ab\ncd" gives the line "ab" and keeps "cd" for the next call.
void LineSplitter::Feed(const char* bytes, size_t count, std::vector<std::string>* lines)
{
    partial_.append(bytes, count);
    size_t start = 0;
    for (size_t nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n', start)) {
        lines->push_back(partial_.substr(start, nl - start));
        start = nl + 1;
    }
    // Only the bytes after the last newline stay buffered. If no newline arrived, start is 0 and
    // everything is kept.
    partial_.erase(0, start);
}

}  // namespace tcmudrive
