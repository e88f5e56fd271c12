// SPDX-License-Identifier: MIT
// replay_main.cpp -- a plain driver for the fuzz targets where libFuzzer is not at hand (gcc): it
// runs LLVMFuzzerTestOneInput once on each file named on the command line, as libFuzzer runs a
// seed corpus, so that the ordinary test run replays every target's seeds. A failed check of a
// target traps, which fails the test; the driver itself fails when a file cannot be read.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Targets that set up their hooks first define this; the others do not.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    for (int i = 1; i < argc; ++i) {
        FILE *f = fopen(argv[i], "rb");
        if (!f) {
            fprintf(stderr, "cannot open %s\n", argv[i]);
            return 1;
        }
        std::vector<uint8_t> data;
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
        fclose(f);
        // A copy of exactly the file's bytes, as libFuzzer hands them over (no terminator).
        uint8_t *copy = static_cast<uint8_t *>(malloc(data.size() ? data.size() : 1));
        for (size_t k = 0; k < data.size(); ++k) copy[k] = data[k];
        LLVMFuzzerTestOneInput(copy, data.size());
        free(copy);
    }
    printf("replayed %d inputs\n", argc - 1);
    return 0;
}
