// Fetches one address into one file with the URL download service, as the check fetches the server
// manifest: a process of its own, so that a test can kill it in the middle of a transfer.
#include "platform/Http.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    return platform::UrlDownloadToFile(argv[1], argv[2]) ? 0 : 1;
}
