/* iconv3_filter TO FROM: converts standard input to standard output with
 * iconv_open(TO, FROM) and iconv(3), reporting a failed iconv_open or
 * conversion with its errno message and exit status 1. */
#include <errno.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: iconv3_filter TO FROM\n");
        return 2;
    }
    iconv_t cd = iconv_open(argv[1], argv[2]);
    if (cd == (iconv_t)-1) {
        fprintf(stderr, "iconv_open(\"%s\", \"%s\"): %s\n", argv[1], argv[2], strerror(errno));
        return 1;
    }
    static char in[1 << 16], out[1 << 18];
    size_t have = fread(in, 1, sizeof in, stdin);
    if (!feof(stdin)) {
        fprintf(stderr, "iconv3_filter: input longer than %zu bytes\n", sizeof in);
        return 1;
    }
    char *ip = in, *op = out;
    size_t il = have, ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1 ||
        iconv(cd, NULL, NULL, &op, &ol) == (size_t)-1) {
        fprintf(stderr, "iconv: %s at byte %zu\n", strerror(errno), have - il);
        return 1;
    }
    iconv_close(cd);
    fwrite(out, 1, (size_t)(op - out), stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}
