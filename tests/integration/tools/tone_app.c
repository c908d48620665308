/* A stand-in voice-chat app for the integration tests: plays a sine tone through the
 * audio server until it is killed.
 *
 *   tone_app FREQUENCY [--child] [--delay-ms N] [--sink NAME] [--amplitude A] [--clicks]
 *
 * --child       fork a child process that plays, while this one only waits (sound that
 *               comes from a child process, as in apps with a separate audio process);
 * --delay-ms N  wait N milliseconds before opening the stream;
 * --sink NAME   play on that output instead of the default one;
 * --amplitude A peak sample value, 0.25 by default;
 * --clicks      instead of the tone, a 2 ms pulse of the amplitude every half second.
 *
 * Tests copy the binary under the process names they need ("Discord", "otherapp").
 */
#define _GNU_SOURCE
#include <errno.h>
#include <math.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define RATE 48000
#define FRAMES_PER_WRITE 480 /* 10 ms */

static pid_t player_child = 0;
static int clicks = 0; /* --clicks: pulses instead of the tone */

static void stop_child(int signal_number) {
    if (player_child > 0) kill(player_child, SIGTERM);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

static void sleep_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) < 0 && errno == EINTR) {}
}

static int play(double frequency, double amplitude, const char* sink) {
    pa_sample_spec spec = {.format = PA_SAMPLE_FLOAT32LE, .rate = RATE, .channels = 2};
    /* A short buffer, so the tone stops soon after the process, yet long enough that a
     * busy machine does not starve it. */
    pa_buffer_attr attr = {.maxlength = (uint32_t)-1,
                           .tlength = (uint32_t)(RATE * 8 / 5), /* 200 ms */
                           .prebuf = (uint32_t)-1,
                           .minreq = (uint32_t)-1,
                           .fragsize = (uint32_t)-1};
    int error = 0;
    pa_simple* stream = pa_simple_new(NULL, "tone_app", PA_STREAM_PLAYBACK, sink, "tone", &spec, NULL, &attr, &error);
    if (!stream) {
        fprintf(stderr, "tone_app: %s\n", pa_strerror(error));
        return 1;
    }
    float block[FRAMES_PER_WRITE * 2];
    double phase = 0.0;
    const double step = 2.0 * M_PI * frequency / RATE;
    unsigned long frame = 0;
    for (;;) {
        for (int i = 0; i < FRAMES_PER_WRITE; ++i, ++frame) {
            float value =
                clicks ? (frame % (RATE / 2) < RATE / 500 ? (float)amplitude : 0.0f) : (float)(amplitude * sin(phase));
            block[2 * i] = value;
            block[2 * i + 1] = value;
            phase += step;
            if (phase > 2.0 * M_PI) phase -= 2.0 * M_PI;
        }
        if (pa_simple_write(stream, block, sizeof block, &error) < 0) {
            fprintf(stderr, "tone_app: %s\n", pa_strerror(error));
            pa_simple_free(stream);
            return 1;
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FREQUENCY [--child] [--delay-ms N] [--sink NAME] [--amplitude A] [--clicks]\n",
                argv[0]);
        return 2;
    }
    double frequency = atof(argv[1]);
    double amplitude = 0.25;
    long delay_ms = 0;
    int use_child = 0;
    const char* sink = NULL;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--child") == 0)
            use_child = 1;
        else if (strcmp(argv[i], "--delay-ms") == 0 && i + 1 < argc)
            delay_ms = atol(argv[++i]);
        else if (strcmp(argv[i], "--sink") == 0 && i + 1 < argc)
            sink = argv[++i];
        else if (strcmp(argv[i], "--amplitude") == 0 && i + 1 < argc)
            amplitude = atof(argv[++i]);
        else if (strcmp(argv[i], "--clicks") == 0)
            clicks = 1;
        else {
            fprintf(stderr, "tone_app: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    if (!use_child) {
        sleep_ms(delay_ms);
        return play(frequency, amplitude, sink);
    }
    pid_t parent = getpid();
    player_child = fork();
    if (player_child < 0) {
        perror("tone_app: fork");
        return 1;
    }
    if (player_child == 0) {
        /* The child goes when the parent goes, even when the parent is killed outright. */
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) return 0;
        sleep_ms(delay_ms);
        return play(frequency, amplitude, sink);
    }
    signal(SIGTERM, stop_child);
    signal(SIGINT, stop_child);
    int status = 0;
    while (waitpid(player_child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
