/*
 * Parses fault texts of the form OP[:OPCODE]@N[+]=ACTION into Fault records, and offers the file,
 * drive-type and sense helpers that parsing uses. ParseFault splits the text at the first '@' and
 * the first '=' after it. It then checks the operation, the optional opcode, the call number and
 * the action, in that order. It writes into fault only when all of them pass. A rewrite action
 * reads its file at parse time, so the bytes are fixed when the option is parsed.
 */
#include "sim/common/faults.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace sim {

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes)
{
    // Opening at the end lets tellg give the size directly. An empty file yields an empty vector
    // and true.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    bytes->resize((size_t)size);
    in.seekg(0);
    return (bool)in.read(reinterpret_cast<char*>(bytes->data()), size);
}

bool ParseDriveType(const std::string& name, PlatDriveType* type)
{
    static const std::map<std::string, PlatDriveType> kNames = {
        {"unknown", PLAT_DRIVE_UNKNOWN}, {"absent", PLAT_DRIVE_NO_ROOT_DIR},
        {"removable", PLAT_DRIVE_REMOVABLE}, {"fixed", PLAT_DRIVE_FIXED},
        {"remote", PLAT_DRIVE_REMOTE}, {"cdrom", PLAT_DRIVE_CDROM},
        {"ramdisk", PLAT_DRIVE_RAMDISK}};
    auto it = kNames.find(name);
    if (it == kNames.end())
        return false;
    *type = it->second;
    return true;
}

static bool ParseSense(const std::string& text, std::vector<uint8_t>* sense)
{
    unsigned key, asc, ascq;
    char tail;
    // The trailing %c catches extra text: "5/24/0x" fills four fields and is refused. Any field
    // above FF also fails.
    if (sscanf(text.c_str(), "%x/%x/%x%c", &key, &asc, &ascq, &tail) != 3 || key > 0xFF ||
        asc > 0xFF || ascq > 0xFF)
        return false;
    // Example "5/24/0" gives 18 bytes of fixed-format sense. Byte 0 holds response code 0x70, byte
    // 2 holds key 5, byte 7 holds an additional length of 10 (bytes 8 to 17), byte 12 holds ASC
    // 0x24 and byte 13 holds ASCQ 0.
    sense->assign(18, 0);
    (*sense)[0] = 0x70;
    (*sense)[2] = (uint8_t)key;
    (*sense)[7] = 10;
    (*sense)[12] = (uint8_t)asc;
    (*sense)[13] = (uint8_t)ascq;
    return true;
}

bool ParseFault(const std::string& text, Fault* fault, std::string* error)
{
    static const std::map<std::string, Op> kOps = {
        {"type", Op::Type},     {"open", Op::Open},     {"send", Op::Send},
        {"mcn", Op::Mcn},       {"folder", Op::Folder}, {"create", Op::Create},
        {"close", Op::Close},   {"spawn", Op::Spawn}};
    size_t at = text.find('@');
    // The search for '=' starts at '@', so an '=' before the '@' does not count and the text fails
    // as malformed.
    size_t eq = text.find('=', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || eq == std::string::npos) {
        *error = "fault needs OP@N=ACTION: " + text;
        return false;
    }
    std::string opPart = text.substr(0, at);
    std::string nPart = text.substr(at + 1, eq - at - 1);
    std::string action = text.substr(eq + 1);
    Fault f;
    size_t colon = opPart.find(':');
    std::string opName = opPart.substr(0, colon);
    auto op = kOps.find(opName);
    if (op == kOps.end()) {
        *error = "unknown fault operation: " + opName;
        return false;
    }
    f.op = op->second;
    if (colon != std::string::npos) {
        if (f.op != Op::Send) {
            *error = "only send takes an operation code: " + text;
            return false;
        }
        // Example: "send:28@3+=check:3/11/0" gives opcode 0x28 and nth 3 with onward set. It also
        // gives status 2 with sense key 3, ASC 0x11 and ASCQ 0.
        f.opcode = (int)strtol(opPart.c_str() + colon + 1, nullptr, 16);
    }
    if (!nPart.empty() && nPart.back() == '+') {
        f.onward = true;
        nPart.pop_back();
    }
    char* end = nullptr;
    unsigned long n = strtoul(nPart.c_str(), &end, 10);
    // The call number is decimal and at least 1: "0", "3x" and an empty number all fail.
    if (nPart.empty() || *end != 0 || n == 0) {
        *error = "fault call number must be 1 or more: " + text;
        return false;
    }
    f.nth = (uint32_t)n;

    // rewrite is tried first, so spawn may take rewrite or any later action that fits it, while
    // close takes rewrite only.
    if (action.rfind("rewrite:", 0) == 0 && (f.op == Op::Close || f.op == Op::Spawn)) {
        f.kind = Fault::Kind::Rewrite;
        if (!ReadWholeFile(action.substr(8), &f.bytes)) {
            *error = "cannot read " + action.substr(8);
            return false;
        }
    } else if (f.op == Op::Close) {
        *error = "close takes only rewrite:PATH: " + text;
        return false;
    } else if (action.rfind("error:", 0) == 0) {
        f.kind = Fault::Kind::Error;
        // CODE is read as decimal.
        f.errorCode = (uint32_t)strtoul(action.c_str() + 6, nullptr, 10);
    } else if (action.rfind("type:", 0) == 0 && f.op == Op::Type) {
        f.kind = Fault::Kind::DriveType;
        if (!ParseDriveType(action.substr(5), &f.driveType)) {
            *error = "unknown drive type: " + action;
            return false;
        }
    } else if (action.rfind("check:", 0) == 0 && f.op == Op::Send) {
        f.kind = Fault::Kind::Status;
        f.status = 0x02;
        if (!ParseSense(action.substr(6), &f.sense)) {
            *error = "sense must be KK/AA/QQ in hex: " + action;
            return false;
        }
    } else if (action.rfind("status:", 0) == 0 && f.op == Op::Send) {
        f.kind = Fault::Kind::Status;
        std::string rest = action.substr(7);
        size_t c = rest.find(':');
        // HH is hexadecimal. Without a ":KK/AA/QQ" part, sense stays empty, meaning no sense data.
        f.status = (uint8_t)strtoul(rest.substr(0, c).c_str(), nullptr, 16);
        if (c != std::string::npos && !ParseSense(rest.substr(c + 1), &f.sense)) {
            *error = "sense must be KK/AA/QQ in hex: " + action;
            return false;
        }
    } else {
        *error = "unknown fault action for " + opName + ": " + action;
        return false;
    }
    *fault = f;
    return true;
}

}  // namespace sim
