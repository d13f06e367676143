// The download through the real kernel stack, from korvel-tcmu-drive's
// command log of the bench scenario (tests/realstack/scenarios.sh): korvel's
// 128 pieces of 16 KiB against sg_write_buffer sending the same 2 MiB in the
// same pieces to the same drive, turn about; and korvel's CPU time while the
// drive flashes. Times are the drive's: korvel's download runs from the
// answer to BeginDownload to the arrival of the commit (the drive's own work
// on the two controls is not korvel's); the pieces alone from the first
// piece's arrival to the last one's answer, for both programs.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Line {
    double t = 0, end = 0;
    std::string comm;
    int pid = -1;
    bool byKorvel = false;
    std::string cdb;
};

std::string Field(const std::string& line, const std::string& key)
{
    size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    size_t end = line.find(' ', at);
    return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

struct Run {
    std::string who;
    int pieces = 0;
    double firstPiece = -1, lastPieceEnd = -1, beginEnd = -1, commit = -1;
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: realstack_download COMMAND_LOG\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        fprintf(stderr, "realstack_download: cannot read %s\n", argv[1]);
        return 1;
    }
    std::map<int, Run> runs;
    std::vector<int> order;
    std::vector<double> cpuMs, flashS;
    std::string text;
    while (std::getline(in, text)) {
        if (text.rfind("event flashing-ended", 0) == 0) {
            size_t at = text.find("cpu-ns-of-");
            double over = atof(Field(text, "over-us").c_str()) / 1e6;
            if (at != std::string::npos && text.find("=unknown", at) == std::string::npos) {
                cpuMs.push_back(atof(text.c_str() + text.find('=', at) + 1) / 1e6);
                flashS.push_back(over);
            }
            continue;
        }
        if (text.rfind("cmd ", 0) != 0)
            continue;
        Line l;
        l.t = atof(Field(text, "t").c_str());
        l.end = atof(Field(text, "end").c_str());
        std::string from = Field(text, "from");
        l.comm = from.substr(0, from.rfind('['));
        l.pid = atoi(from.c_str() + from.rfind('[') + 1);
        l.byKorvel = Field(text, "by") == "korvel";
        size_t cdb = text.find(" cdb=") + 5;
        l.cdb = text.substr(cdb, text.find(" dir=") - cdb);
        bool sg = l.comm == "sg_write_buffer";
        if (!l.byKorvel && !sg)
            continue;
        if (!runs.count(l.pid))
            order.push_back(l.pid);
        Run& r = runs[l.pid];
        r.who = sg ? "sg_write_buffer" : "korvel";
        if (l.cdb.rfind("3b 06 67", 0) == 0)
            r.beginEnd = l.end;
        else if (l.cdb.rfind("3b 07", 0) == 0)
            r.commit = l.t;
        else if (l.cdb.rfind("3b 06 00", 0) == 0) {
            if (r.pieces++ == 0)
                r.firstPiece = l.t;
            r.lastPieceEnd = l.end;
        }
    }

    std::vector<double> korvelWhole, korvelPieces, sgPieces, pairWhole, pairPieces;
    printf("%-16s %6s %18s %16s\n", "program", "pieces", "begin..commit ms", "128 pieces ms");
    for (int pid : order) {
        const Run& r = runs[pid];
        if (r.pieces != 128)
            continue;
        double pieces = (r.lastPieceEnd - r.firstPiece) * 1000;
        if (r.who == "korvel") {
            double whole = (r.commit - r.beginEnd) * 1000;
            korvelWhole.push_back(whole);
            korvelPieces.push_back(pieces);
            printf("%-16s %6d %18.1f %16.1f\n", "korvel", r.pieces, whole, pieces);
        } else {
            sgPieces.push_back(pieces);
            printf("%-16s %6d %18s %16.1f\n", "sg_write_buffer", r.pieces, "-", pieces);
            // Each sg_write_buffer run follows a korvel run: a pair close in time.
            if (korvelWhole.size() == sgPieces.size()) {
                pairWhole.push_back(korvelWhole.back() / pieces);
                pairPieces.push_back(korvelPieces.back() / pieces);
            }
        }
    }
    if (korvelWhole.empty() || sgPieces.empty()) {
        fprintf(stderr, "realstack_download: no complete download of both programs in %s\n",
                argv[1]);
        return 1;
    }
    double sg = Median(sgPieces);
    printf("median: korvel begin..commit %.1f ms, korvel pieces %.1f ms, sg_write_buffer pieces "
           "%.1f ms\n",
           Median(korvelWhole), Median(korvelPieces), sg);
    printf("ratio korvel (BeginDownload to commit) / sg_write_buffer: %.3f of the medians, "
           "%.3f median of %zu pairs (goal <= 1.05)\n",
           Median(korvelWhole) / sg, Median(pairWhole), pairWhole.size());
    printf("ratio of the 128 pieces alone: %.3f of the medians, %.3f median of the pairs\n",
           Median(korvelPieces) / sg, Median(pairPieces));
    for (size_t i = 0; i < cpuMs.size(); i++)
        printf("korvel CPU while the drive flashed: %.1f ms over %.2f s (%.2f %%)\n", cpuMs[i],
               flashS[i], cpuMs[i] / (flashS[i] * 10));
    return 0;
}
