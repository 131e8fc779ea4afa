/* tinypcminfo on the host: what a PCM of the virtual cards offers, read the
 * way the platform's own tool reads it (masks and ranges). Written in C
 * against the public header, so the header serves C clients too. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tinyalsa/asoundlib.h>

/* Indexed by bit number in the access mask; only these five bits get a name. */
static const char *const kAccess[] = {"MMAP_INTERLEAVED", "MMAP_NONINTERLEAVED", "MMAP_COMPLEX",
                                      "RW_INTERLEAVED", "RW_NONINTERLEAVED"};

/* Kernel format numbers that have a name here. */
static const char *format_name(unsigned n) {
    /* Numbers not listed here print as "?" in the format list. */
    switch (n) {
    case 0: return "S8";
    case 1: return "U8";
    case 2: return "S16_LE";
    case 3: return "S16_BE";
    case 6: return "S24_LE";
    case 10: return "S32_LE";
    case 32: return "S24_3LE";
    default: return NULL;
    }
}

/* Bit n lives in word n / 32 at position n % 32; for example, n = 33 is bit 1 of bits[1]. The
   caller must keep n within the mask's words. */
static int bit_set(const struct pcm_mask *m, unsigned n) { return (m->bits[n / 32] >> (n % 32)) & 1u; }

static void print_range(struct pcm_params *p, enum pcm_param param, const char *name, const char *unit) {
    printf("%12s:\tmin=%u%s\t\tmax=%u%s\n", name, pcm_params_get_min(p, param), unit,
           pcm_params_get_max(p, param), unit);
}

/* Arguments come as flag and value pairs. A flag with no value after it, or any other argument,
   prints the usage and exits 1. atoi turns text that is not a number into 0. */
int main(int argc, char **argv) {
    unsigned card = 0, device = 0;
    for (int i = 1; i < argc; ++i) {
        if ((strcmp(argv[i], "-D") == 0 || strcmp(argv[i], "-d") == 0) && i + 1 < argc) {
            unsigned v = (unsigned)atoi(argv[i + 1]);
            /* argv[i] is "-D" or "-d" here, so its second character picks card or device. */
            if (argv[i][1] == 'D') card = v; else device = v;
            ++i;
        } else {
            fprintf(stderr, "usage: tinypcminfo [-D card] [-d device]\n");
            return 1;
        }
    }
    printf("Info for card %u, device %u:\n", card, device);
    /* Direction 0 is playback and 1 is capture. A missing direction prints a note and the loop
       goes on, so the exit status stays 0. */
    for (int dir = 0; dir < 2; ++dir) {
        struct pcm_params *params = pcm_params_get(card, device, dir == 0 ? PCM_OUT : PCM_IN);
        printf("\nPCM %s:\n", dir == 0 ? "out" : "in");
        if (params == NULL) {
            printf("Device does not exist.\n");
            continue;
        }
        struct pcm_mask *m = pcm_params_get_mask(params, PCM_PARAM_ACCESS);
        if (m != NULL) {
            /* Only the first mask word is printed, since every named access bit is below 32. */
            printf("      Access:\t%#08x\n", m->bits[0]);
            printf("   Access Name:");
            for (unsigned n = 0; n < sizeof(kAccess) / sizeof(kAccess[0]); ++n) {
                if (bit_set(m, n)) printf(" %s", kAccess[n]);
            }
            printf("\n");
        }
        m = pcm_params_get_mask(params, PCM_PARAM_FORMAT);
        if (m != NULL) {
            for (unsigned w = 0; w < sizeof(m->bits) / sizeof(m->bits[0]); ++w) {
                if (m->bits[w] != 0) printf("   Format[%u]:\t%#08x\n", w, m->bits[w]);
            }
            printf(" Format Name:");
            /* Every bit of every mask word is checked, not just the named ones. */
            for (unsigned n = 0; n < 8 * sizeof(m->bits); ++n) {
                if (bit_set(m, n)) printf(" %s", format_name(n) != NULL ? format_name(n) : "?");
            }
            printf("\n");
        }
        m = pcm_params_get_mask(params, PCM_PARAM_SUBFORMAT);
        if (m != NULL) printf("   Subformat:\t%#08x\n", m->bits[0]);
        print_range(params, PCM_PARAM_RATE, "Rate", "Hz");
        print_range(params, PCM_PARAM_CHANNELS, "Channels", "");
        print_range(params, PCM_PARAM_SAMPLE_BITS, "Sample bits", "");
        print_range(params, PCM_PARAM_PERIOD_SIZE, "Period size", "");
        print_range(params, PCM_PARAM_PERIODS, "Period count", "");
        pcm_params_free(params);
    }
    return 0;
}
