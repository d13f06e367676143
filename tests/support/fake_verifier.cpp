// Stands in for chekval in the attack tests: answers "genuine" for any image
// and leaves a mark where KORVEL_FAKE_VERIFIER_MARK says, so a test can tell
// that it ran. Built for Linux and for Windows.
#include <cstdio>
#include <cstdlib>

int main()
{
    if (const char* mark = getenv("KORVEL_FAKE_VERIFIER_MARK")) {
        if (FILE* f = fopen(mark, "w"))
            fclose(f);
    }
    return 0;
}
