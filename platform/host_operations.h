// The seam's host operations, one plain declaration each (the types are in
// platform/platform.h, which includes this file). Each operating system
// defines them directly (platform/posix with platform/linux, platform/win32);
// the simulated machine defines its own, which trace, fault or keep virtual
// time around the real host's: it includes this file once more inside
// namespace realhost and links the real host's files compiled into that
// namespace (platform/real_host.h). Adding a host operation: its declaration
// here, its definition in each of those implementations.
//
// No include guard and no includes on purpose: included into two namespaces.

// The program's own RT_RCDATA resources. Find returns nullptr when the id is
// absent; Load returns nullptr when it cannot be loaded; Lock returns the bytes
// (valid for the life of the process); Size returns their count.
PlatResource PlatFindResource(uint16_t id);
PlatResourceData PlatLoadResource(PlatResource resource);
const uint8_t* PlatLockResource(PlatResourceData data);
uint32_t PlatSizeofResource(PlatResource resource);

// The verifier's two files and the verifier process. Only what korvel wrote
// is ever started or checked: on Linux the folder is in memory ("memfd:/")
// and its files are sealed memory files; on Windows it is a new folder with a
// random name and a protected DACL (the owner and SYSTEM) in the user's
// temporary folder, whose files are compared with what was written and held
// against writing and deleting from the start of the verifier to its end.

// Creates the private folder and writes its name, ending in a separator, into
// folder (capacity in characters, terminating zero included). Returns false
// when it cannot be made or its name does not fit.
bool PlatCreatePrivateFolder(wchar_t* folder, uint32_t capacity);

// Removes the folder of PlatCreatePrivateFolder once it is empty. Returns
// true on success.
bool PlatRemoveFolder(const wchar_t* folder);

// Creates a new file in the private folder for writing; never opens an
// existing file or follows a link. executable marks a program file. Returns
// nullptr on failure.
PlatFile PlatCreateNewFile(const wchar_t* path, bool executable);

// Writes count bytes; returns the number written.
uint32_t PlatWriteFile(PlatFile file, const uint8_t* bytes, uint32_t count);

// Ends the writing of a file from PlatCreateNewFile (on Linux its bytes are
// sealed from here on). Returns true on success (on Linux: every byte written
// and sealed).
bool PlatCloseFile(PlatFile file);

// Deletes a file of the private folder. Returns true on success.
bool PlatDeleteFile(const wchar_t* path);

// Starts a program from a command line of two double-quoted paths (program,
// then its argument) on this console with this process's standard handles.
// Both must be files of the private folder, written and closed, that still
// hold exactly the bytes written; they stay so until PlatCloseProcess. On
// Linux the program's argv[0] is its file name and its argument the image's
// /proc/self/fd path. Returns nullptr when either file is not such a file,
// differs or cannot be held, or when the program cannot be started.
PlatProcess PlatStartProcess(const wchar_t* cmdLine);

// Waits for the process without a time limit.
void PlatWaitProcess(PlatProcess process);

// Reads the exit code of an ended process. Returns false when there is none
// (for example a process ended by a signal).
bool PlatGetExitCode(PlatProcess process, uint32_t* exitCode);

// Releases what PlatStartProcess holds.
void PlatCloseProcess(PlatProcess process);

// Called first of all, before anything is opened. A standard file that the
// process was started without is opened on the null device, so that no later
// open (a drive's device) takes its place and console text never reaches it;
// a reader that closed standard output ends nothing (on POSIX, SIGPIPE is
// ignored): the update, its restore and its record go on.
void PlatSecureStandardFiles(void);

// Blocks the thread for ms milliseconds.
void PlatSleep(uint32_t ms);

// Milliseconds of a monotonic clock; only differences are meaningful.
uint64_t PlatMonotonicMs(void);

// Keys typed from here on are not shown, as a Windows console shows nothing
// until a program reads; the console's settings come back when the process
// ends, however it ends. Does nothing when standard input is no console.
void PlatQuietConsoleInput(void);

// Discards every key typed before it (a key pressed during the update must
// not answer a question asked after it), then waits for one key, unbuffered
// and without echo, and discards it. Returns at once when there is no
// console to read from.
void PlatWaitKey(void);

// Writes a wide text to standard output, in order with the narrow printf
// output, and flushes it.
void PlatWriteConsoleWide(const wchar_t* text);
