/* The track-file module's interface: one mono AAC track in an MPEG-4 audio
 * file (.m4a). The module (build/lib/zem_track_file.so) holds FFmpeg; the
 * recorder loads it when a recording opens its first track.
 *
 * While a track is being written the file is fragmented MPEG-4: every half
 * second of audio the muxer cuts a fragment and the bytes go to the disk, so
 * a recorder that is killed leaves a file that decodes up to within about
 * half a second of the kill. Closing the track rewrites it, by packet copy,
 * as a plain MPEG-4 audio file with its index in front, which players read
 * at once.
 *
 * A plain C interface, an opaque handle and C types only, so that the module
 * and the program loading it need not come from one toolchain. Failures come
 * back as FFmpeg's (or the system's) description, NUL-terminated, cut to the
 * caller's buffer.
 *
 * Threads: one track is used by one thread at a time (the recorder's write
 * queue); different tracks may be used from different threads. */
#ifndef ZEM_TRACK_FILE_H
#define ZEM_TRACK_FILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface this header describes; a module answering another number
 * is not used. */
#define ZEM_TRACK_FILE_INTERFACE 4

typedef struct ZemTrackFile ZemTrackFile;

int zemTrackFileInterface(void);

/* Creates the file `name` in the folder open at `directory` (the track
 * keeps a descriptor of its own to it) for a mono AAC-LC track at
 * `sampleRate`, which must be a rate AAC has. NULL when it cannot. Every
 * later step goes through that folder descriptor, so a folder renamed while
 * the track is open keeps the track. Nothing is written through a link or
 * into another file: a new file of the track's own takes the name
 * (replacing a file or a link there); a device or a pipe at `name` is
 * written as it is, and a pipe nobody reads is refused, never waited on. */
ZemTrackFile* zemTrackFileOpen(int directory, const char* name, double sampleRate, char* error, size_t errorSize);

/* The track's sample rate in hertz. */
int zemTrackFileSampleRate(const ZemTrackFile* file);

/* Appends `count` mono samples at the track's rate, taken from a device
 * whose clock runs `pace` times the track's rate (1: on time); 0, or -1 with
 * the failure. A pace other than 1 resamples them with libswresample's own
 * compensation, so that `count` / `pace` samples come out, gradually; with
 * a pace of 1 and no pace before, the samples go in as they are. The rest as
 * below. */
int zemTrackFileAppendPaced(ZemTrackFile* file, const float* samples, size_t count, double pace, char* error,
                            size_t errorSize);

/* Appends `count` mono samples at the track's rate; 0, or -1 with the
 * failure (or with the notice of audio that could not be kept). Samples the
 * AAC encoder cannot take (NaN, infinities, magnitudes past 65536) go in as
 * silence or at that limit. A write the disk refuses keeps its bytes and
 * retries them with the next fragment, so nothing is dropped once the disk
 * takes data again, up to 2 MiB of held output; past that, new audio is
 * counted instead and goes in as silence when the disk is back, so the
 * track keeps its time. The track stays usable after any failure. */
int zemTrackFileAppend(ZemTrackFile* file, const float* samples, size_t count, char* error, size_t errorSize);

/* Bytes of the track's output held in memory because the disk has not
 * taken them yet. */
size_t zemTrackFileHeldBytes(const ZemTrackFile* file);

/* Encodes what is left, completes the fragmented file, then replaces it with
 * the plain file (when that fails the fragmented file stays: it holds the
 * same audio). 0, or -1 with the first failure; a second call does nothing
 * and gives 0. `playable` (may be NULL) says whether audio that decodes
 * reached the file. */
int zemTrackFileClose(ZemTrackFile* file, int* playable, char* error, size_t errorSize);

/* Closes the track if still open and frees it. */
void zemTrackFileFree(ZemTrackFile* file);

#ifdef __cplusplus
}
#endif

#endif
