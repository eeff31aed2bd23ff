#ifndef RESOURCE_LIVEUPDATE_H
#define RESOURCE_LIVEUPDATE_H

#include <stdint.h>

#include <resource/resource.h>
#include <resource/resource_archive.h>

// Liveupdate: resources, manifests and zip archives that a game downloads and keeps in its
// application-support folder (the liveupdate folder, named by the game manifest's project
// identifier). At start-up a second archive loader mounts what was stored in front of the game
// archive; during a run the "liveupdate" thread verifies and stores downloaded data, and
// Update hands each outcome back to the game on the main thread.
//
// Files of the liveupdate folder: "liveupdate.arci" and "liveupdate.arcd" (an index and a data
// file in the archive format; every entry flagged ENTRY_FLAG_LIVEUPDATE_DATA),
// "liveupdate.qvmanifest" (a stored manifest), "bundle.ver" (the signature of the game manifest
// the stored data was made for) and "liveupdate.ref" (the path of a stored zip archive). A store
// writes "liveupdate.arci.tmp" or "liveupdate.ref.tmp", which replace their targets at the next
// start-up: a run never changes the files it mounted. New payloads are appended to
// "liveupdate.arcd" in place.

namespace qvLiveUpdate
{
    // Shared with the script constants of the same names (LIVEUPDATE_OK, ...).
    enum Result
    {
        RESULT_OK                        = 0,
        RESULT_INVALID_ARGUMENT          = -2,
        RESULT_INVALID_RESOURCE          = -3,
        RESULT_VERSION_MISMATCH          = -4,
        RESULT_ENGINE_VERSION_MISMATCH   = -5,
        RESULT_SIGNATURE_MISMATCH        = -6,
        RESULT_SCHEME_MISMATCH           = -7,
        RESULT_BUNDLED_RESOURCE_MISMATCH = -8,
        RESULT_FORMAT_ERROR              = -9,
        // The liveupdate folder cannot be determined, or a reference file cannot be written.
        RESULT_IO_ERROR                  = -10,
    };

    enum ArchiveType
    {
        ARCHIVE_TYPE_NONE  = -1,
        ARCHIVE_TYPE_INDEX = 0,
        ARCHIVE_TYPE_ZIP   = 1,
    };

    static const uint32_t MAX_PATH_LENGTH = 1024;

    Result ResourceResultToLiveUpdateResult(qvResource::Result result);

    // Lifecycle --------------------------------------------------------------------------------

    // Registers the liveupdate archive loader; the engine calls it after the default loader and
    // before the factory exists, when "liveupdate.enabled" is on (and then sets
    // FACTORY_FLAG_LIVEUPDATE).
    void RegisterArchiveLoaders();
    // Starts the job thread for a factory made with FACTORY_FLAG_LIVEUPDATE; without the flag
    // liveupdate stays off and refuses every job.
    void Initialize(qvResource::HFactory factory);
    // Stops the job thread: queued jobs and a result not yet handed back are dropped without
    // their callbacks.
    void Finalize();
    // Once per frame on the main thread, before the factory's update: applies a finished job and
    // calls its callback, then hands the jobs queued since the last frame to the thread.
    void Update();

    ArchiveType GetArchiveType();

    // Manifests --------------------------------------------------------------------------------

    // The manifest record into which the game stores resources; made on first use from the
    // factory's manifest and the liveupdate index mounted at start-up. Null for a factory that
    // was not mounted from a manifest.
    qvResource::HManifest GetCurrentManifest();
    // Fills a record the caller made from a downloaded buffer.
    Result ParseManifestBin(const void* buffer, uint32_t buffer_size, qvResource::HManifest manifest);
    // Writes the record's manifest_file as "liveupdate.qvmanifest"; it takes effect at the next
    // start-up. The caller verifies it first (VerifyManifest, VerifyManifestReferences).
    Result StoreManifest(qvResource::HManifest manifest);

    // The digests (lower-case hex, one malloc'd text each, in a malloc'd array, all freed by the
    // caller) of the resources that the resource of path_hash depends on and that no mounted
    // archive holds, each listed once. 0 and no array when there are none.
    uint32_t GetMissingResources(uint64_t path_hash, char*** out_digests);
    void BytesToHexString(const uint8_t* bytes, uint32_t count, char* out, uint32_t out_size);

    // Jobs -------------------------------------------------------------------------------------

    // Called on the main thread when a job has finished.
    typedef void (*FJobCallback)(bool success, void* context);

    // Queues the store of one downloaded resource (16-byte header, then the payload) into the
    // manifest's liveupdate archive; expected_digest is the lower-case hex digest the payload
    // must have. The job refers to the caller's buffers: they must stay valid until the callback
    // has run. RESULT_INVALID_ARGUMENT without a manifest or payload, RESULT_INVALID_RESOURCE when
    // the thread takes no jobs.
    Result StoreResourceAsync(qvResource::HManifest manifest, const char* expected_digest,
                              uint32_t expected_digest_length, const qvResourceArchive::LiveUpdateResource* resource,
                              FJobCallback callback, void* context);
    // Queues the verification and adoption of a zip archive, which then takes effect at the next
    // start-up. The path must stay valid until the callback has run.
    Result StoreArchiveAsync(const char* path, FJobCallback callback, void* context);

    // The synchronous forms the jobs run on the thread.
    Result StoreResource(qvResource::HManifest manifest, const char* expected_digest, uint32_t expected_digest_length,
                         const qvResourceArchive::LiveUpdateResource* resource,
                         qvResourceArchive::ArchiveIndex** out_new_index);
    Result StoreZipArchive(const char* path);

    // Verification -----------------------------------------------------------------------------

    // RESULT_OK when the payload's digest, by the manifest's resource algorithm, written in
    // lower-case hex, equals the expected text; RESULT_INVALID_RESOURCE otherwise.
    Result VerifyResource(qvResource::HManifest manifest, const char* expected_digest, uint32_t expected_digest_length,
                          const uint8_t* payload, uint32_t payload_length);
    // The running engine's version among the manifest's, and its signature against the game's
    // public key. RESULT_SCHEME_MISMATCH for a factory that was not mounted from a manifest.
    Result VerifyManifest(qvResource::HManifest manifest);
    // Every resource the manifest says the game archive ships is in the factory's archives.
    Result VerifyManifestReferences(qvResource::HManifest manifest);
    Result VerifyManifestReferences(qvResource::HManifest manifest, qvResourceArchive::HArchiveIndexContainer archive);
    // Opens, verifies and checks a whole zip archive; its manifest's liveupdate folder goes into
    // out_liveupdate_folder (MAX_PATH_LENGTH characters).
    Result VerifyZipArchive(const char* path, char* out_liveupdate_folder);
}

#endif
