/*
 * QerlinUI: submission of Polish standard audit files (JPK) to the tax authority's
 * document gateway.
 *
 * The host loads libQerlinUI.so, queues documents (AddXMLJPK, AddXMLJPKFile), chooses how the
 * submission is authorised (SetCert..., SetCertFile with "AUTHDATA:"), and starts a submission
 * (SignSendJPK). Progress and finish callbacks arrive on the library's worker threads. A
 * session is freed on the host thread while the host runs its message loop (GLib main
 * context), or inside WaitForEnd / GetUPO.
 *
 * Conventions of this interface:
 *  - wide text is UTF-16 (char16_t), NUL-terminated; the "A" forms take text in the locale's
 *    character set;
 *  - Booleans are one byte (0 false, anything else true); integers are int32_t;
 *  - a window handle is an X11 window id;
 *  - text returned through a pointer is the calling thread's own: it stays valid until that
 *    thread's next call of the same kind (each export below names its kind), whatever other
 *    threads call meanwhile; copy it. When the thread ends, its texts stay valid for a thread
 *    that joins it and reads them afterwards: the texts of the 64 threads that ended last are
 *    kept until FinalizeDLL (an older ended thread's go, so memory stays bounded for a host that
 *    starts a thread per call). Every text out-parameter is written, an empty text at least,
 *    also by a call that cannot run (while FinalizeDLL runs);
 *  - the last error is per thread: JPKGetLastError reports the calling thread's own calls, and
 *    a session's worker reports to the thread that started the session.
 */
#ifndef QERLINUI_H
#define QERLINUI_H

#include <stdint.h>
#include <uchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(QERLINUI_BUILDING)
#define QERLINUI_API __attribute__((visibility("default")))
#else
#define QERLINUI_API
#endif

typedef uint8_t QBool;

/* Kind of a queued document, written into the InitUpload header as "JPK" or "JPKAH". */
typedef uint8_t TDocumentType;
enum { sdt_JPK = 0, sdt_JPKAH = 1 };

/* Shape and method of the header signature; submissions use stEnveloped and smSHA256. */
typedef uint8_t TSignatureType;
enum { stEnveloped = 0, stEnveloping = 1 };
typedef uint8_t TSignatureMethod;
enum { smSHA1 = 0, smSHA256 = 1 };

/* One document as a session hands it to its worker. */
typedef struct TDataRec {
  const char16_t* Filename;
  TDocumentType DocType;
  const uint8_t* Data; /* null for a document given by file name */
  int64_t DataSize;
} TDataRec;

/* Progress of a session; runs on the session's worker thread, never two at once.
 * Setting *UserBreak to non-zero asks the session to stop. */
typedef void (*TProgressProc)(void* SessionID, int64_t FilesCount, int64_t CurrentFile,
                              int64_t FileSize, int64_t CurrentPosition, QBool* UserBreak,
                              int32_t Err, const char16_t* ErrMsg);

/* End of a session: once per reference number, or once with an empty number when the session
 * obtained none. Runs on the session's worker thread; the texts live for the call only. */
typedef void (*TFinishProc)(void* SessionID, const char16_t* ReferenceNumber, int32_t Status,
                            const char16_t* StatusText, const char16_t* UPO, QBool UserBreak,
                            int32_t Err, const char16_t* ErrMsg);

/* A procedure run by FinalizeDLL. */
typedef void (*TFinalizeDLL)(void);

/* ---- Documents ---------------------------------------------------------------------------- */

/* Queues a UTF-8 document (a leading byte-order mark is dropped). 0, or -1 for null XML. */
QERLINUI_API int32_t AddXMLJPK(const char* XML, TDocumentType DocType, const char16_t* FileName);
/* The same entry point as AddXMLJPK: the document is UTF-8 and the name UTF-16 here too. */
QERLINUI_API int32_t AddXMLJPKA(const char* XML, TDocumentType DocType, const char16_t* FileName);
/* Queues a document file: 0, -1 (null name), -5 (missing file, or a folder) or -10 (empty
 * name). Any negative result drops the whole queue. */
QERLINUI_API int32_t AddXMLJPKFile(const char16_t* FileName, TDocumentType DocType);
/* As AddXMLJPKFile, the name in the locale's character set; a null name reads as empty (-10). */
QERLINUI_API int32_t AddXMLJPKFileA(const char* FileName, TDocumentType DocType);

/* ---- Errors ------------------------------------------------------------------------------- */

/* Returns and clears the calling thread's last error; *ErrMsg points at its text until this
 * thread's next JPKGetLastError. It answers also while FinalizeDLL runs. */
QERLINUI_API int32_t JPKGetLastError(const char16_t** ErrMsg);

/* ---- Credentials and keys ----------------------------------------------------------------- */

/* Signing certificate (PKCS#12, PEM or DER) given as bytes, with its password. */
QERLINUI_API void SetCert(const uint8_t* Cert, int32_t Size, const char16_t* CertPass);
QERLINUI_API void SetCertA(const uint8_t* Cert, int32_t Size, const char* CertPass);
/* Signing certificate file, an index into the certificate list, or "AUTHDATA:" followed by
 * authorizing data in comma text. With CertPass "HTTPSCERT" or "MFCERT" the file is added to
 * the trusted certificates of storage or gateway connections; "HTTPS_USESYSTEMCERT" and
 * "MF_USESYSTEMCERT" make those connections trust the system certificate stores. */
QERLINUI_API void SetCertFile(const char16_t* CertFile, const char16_t* CertPass);
/* Signing certificate file, index or "AUTHDATA:" text, as SetCertFile, with its password. It
 * knows no trust keywords: "MFCERT" and the others given here are taken as the password. */
QERLINUI_API void SetCertFileA(const char* CertFile, const char* CertPass);
/* The gateway's public key (certificate or RSA key) for production mode, as bytes. */
QERLINUI_API void SetPublicKey(const uint8_t* Key, int32_t Size, const char16_t* KeyPass);
QERLINUI_API void SetPublicKeyA(const uint8_t* Key, int32_t Size, const char* KeyPass);
/* The gateway's public key as a file, for both modes. */
QERLINUI_API void SetPublicKeyFile(const char16_t* KeyFile, const char16_t* KeyPass);
QERLINUI_API void SetPublicKeyFileA(const char* KeyFile, const char* KeyPass);
/* The signing certificates of the current user's "My" and "TrustedPeople" stores, listed once
 * per store location that holds them; an index into this list chooses a certificate
 * (SetCertFile with the index in decimal, its key's password as CertPass). The list is read on
 * first use and kept until FinalizeDLL. */
QERLINUI_API int32_t GetCertyficateCount(void);
/* The index of the chosen certificate, or -1 when no certificate of the list is chosen. */
QERLINUI_API int32_t GetCertCurrentIndex(void);
/* Index from 0: the certificate's description, seven lines each ended by CR LF (Name=,
 * NameFull=, Issuer=, IssuerFull=, DateOf=yyyy-MM-dd, DateTo=yyyy-MM-dd, IsQualified=0|1);
 * the text stays valid until FinalizeDLL. Index below 0: the authorizing data in comma text,
 * when set. False (and *Text null) when there is no such certificate or no authorizing data. */
QERLINUI_API QBool GetCertyficate(int32_t Index, const char16_t** Text);

/* ---- Connection and files ----------------------------------------------------------------- */

QERLINUI_API void SetProxyParamsHTTP(const char16_t* User, const char16_t* Password,
                                     const char16_t* Host, int32_t Port);
QERLINUI_API void SetProxyParamsHTTPA(const char* User, const char* Password, const char* Host,
                                      int32_t Port);
QERLINUI_API void SetProxyParamsHTTPS(const char16_t* User, const char16_t* Password,
                                      const char16_t* Host, int32_t Port);
QERLINUI_API void SetProxyParamsHTTPSA(const char* User, const char* Password, const char* Host,
                                       int32_t Port);
/* Folder for copies of each document's archive, encrypted data and header; null for none. */
QERLINUI_API void SetRaportDir(const char16_t* Dir);
QERLINUI_API void SetRaportDirA(const char* Dir);

/* ---- Submission --------------------------------------------------------------------------- */

/* Starts a submission of the queued documents; returns its SessionID, or null (see
 * JPKGetLastError). Without a progress callback the session shows a progress row. */
QERLINUI_API void* SignSendJPK(QBool TestMode, TProgressProc Progress, TFinishProc FinishProc,
                               QBool SyncFinish);
/* SignSendJPK without a finish callback, then WaitForEnd. */
QERLINUI_API QBool SignSendJPKAndWait(QBool TestMode, TProgressProc Progress,
                                      const char16_t** ReferenceNumbers);
/* Queues one file, submits it with a captioned progress row, and waits for the end. */
QERLINUI_API QBool OneSignSendJPK(QBool TestMode, const char16_t* FileName, TDocumentType DocType,
                                  const char16_t* CaptionText);
/* Asks one session (or, with null, every live session) to stop. */
QERLINUI_API void SignSendBreak(void* SessionID);
/* Runs the host's message loop until the session is freed; returns its reference numbers
 * (CR LF-joined) and stores the same pointer in *ReferenceNumbers (null returned and an empty
 * text stored for an unknown session). Any thread may wait, each for its own session. The text
 * is the thread's own until its next WaitForEnd, GetReferenceNumbers or SignSendJPKAndWait. */
QERLINUI_API const char16_t* WaitForEnd(void* SessionID, const char16_t** ReferenceNumbers);
/* Reference numbers of a finished session (empty text when none), null while it runs; valid as
 * WaitForEnd's text. */
QERLINUI_API const char16_t* GetReferenceNumbers(void* SessionID);

/* ---- Status and receipt ------------------------------------------------------------------- */

/* Asks the gateway once for the status of a reference number ("test:" prefix selects the test
 * environment). True when the gateway answered. Both texts are the calling thread's own until
 * its next GetUPO. */
QERLINUI_API QBool GetUPO(QBool TestMode, const char16_t* ReferenceNumber, const char16_t** UPO,
                          int32_t* Status, const char16_t** StatusText);
/* Ends the running status query of a number, or every one with null. */
QERLINUI_API QBool BreakGetUPO(const char16_t* ReferenceNumber);
/* Not available; always -1. */
QERLINUI_API int32_t PrintUPO(void);
/* Renders a receipt (UPO, the XML text GetUPO returns, in the locale's character set) as an
 * HTML page (UTF-16) with the subject's name read from the JPK file JPKFileName (may be null),
 * the file's name and the tax office's name; the page comes from the receipt stylesheet of the
 * Xsd folder beside the library. True with *HTML pointing at the page, which may report a
 * failure (a receipt that does not parse, an unknown version, a missing stylesheet) or, when
 * FinalizeDLL or the process's exit stopped it, "Przygotowanie strony UPO zostało przerwane.";
 * False only after an unexpected failure, with *HTML pointing at an empty text. Sets no last
 * error. The text is the calling thread's own until its next PrepareHTMLUPO; calls from several
 * threads run one after another. */
QERLINUI_API QBool PrepareHTMLUPO(const char* UPO, const char16_t* JPKFileName,
                                  const char16_t** HTML);

/* ---- Validation --------------------------------------------------------------------------- */

/* The report texts below are the calling thread's own until its next call of any of these three
 * functions. Each call waits for its check while turning the calling thread's loop (one event
 * per turn, without spinning); one check runs at a time: a second call meanwhile gets False and
 * the last error -1 "Należy poczekać na zakończenie trwającego wątku sprawdzania XML", and
 * ErrText an empty text.
 * The schema of a document is looked for in the library's private temporary folder and in the
 * Xsd folder beside the library (whose schemas, except those named "Schemat_*", are first
 * copied into the temporary folder unless a file of that name is there), else it is downloaded
 * from the page at the document's namespace address. */

/* Validates a UTF-8 document (null counts as empty) against its schema. True when it is valid;
 * ErrText gets an HTML report: the lines found, led by "Walidacja wykazała błędy." for an
 * invalid document, or the green success line. */
QERLINUI_API QBool XMLValidate(const char* XML, const char16_t** ErrText);
/* The same for a file. Null name: False, ErrText an empty text. A missing file: "Brak pliku:
 * <name>!". Files of 0xFA00000 bytes or more are validated as a stream and never held in memory. */
QERLINUI_API QBool XMLFileValidate(const char16_t* FileName, const char16_t** ErrText);
/* Ends the running check promptly; its call then returns False with "Sprawdzanie danych XML
 * zostało przerwane.". Safe from a handler the waiting call dispatches or from another thread; a
 * break while a check is still starting (reading its text) ends that check too. XMLValidate
 * reads XML where it lies, without a copy, until it returns. */
QERLINUI_API void XMLValidateBreak(void);
/* Checks a file's name: the file must exist, and its name (without folder) must have at least 5
 * characters, at most 51 before the extension, and only a-z A-Z 0-9 _ . -. True when it passes;
 * ErrText gets one line per failed rule (CR LF between lines). A null or empty name passes with
 * an empty text. */
QERLINUI_API QBool FileNameValidate(const char16_t* FileName, const char16_t** ErrText);

/* ---- Windows ------------------------------------------------------------------------------ */

/* Shows the certificate-choice window; the chosen index, or -1. */
QERLINUI_API int32_t ShowCertList(uintptr_t ParentWnd);
/* Caption of a session's progress row; False when the session has none. */
QERLINUI_API QBool SetProgressCaption(void* SessionID, const char16_t* CaptionText);
/* The host's window (X11 id), owner of the library's windows. */
QERLINUI_API void SetParentwindowHandle(uintptr_t Handle);
/* The proxy-settings dialog ("Ustawienia połączenia internetowego") over ParentWnd (an X11 id;
 * 0: none). Loads the stored settings and hands them to the proxy parameters as every gateway
 * request does; "Zapamiętaj" stores the settings in the registry file and hands them over even
 * when the proxy parameters were set before. Without a display nothing is shown and nothing is
 * stored. A registry file that cannot be read or written sets the last error (-1). */
QERLINUI_API void InternetSettingsForm(uintptr_t ParentWnd);

/* ---- Module ------------------------------------------------------------------------------- */

/* Ends every session, status question, validation, receipt page and transformation, and every
 * download they make, and frees all module state; afterwards the host may only unload
 * (dlclose), or call again: the next call after FinalizeDLL, also after a dlclose and dlopen,
 * finds the module as a fresh load does. Call it on the host thread.
 *
 * From its first step no progress or finish callback starts: each session's stop flag is set
 * and every transfer is aborted, then the workers and status threads are joined, and
 * FinalizeDLL returns only once every validation, receipt page and transformation of other
 * threads has ended (within a second); an interrupted XMLValidate or XMLFileValidate returns
 * False with "Sprawdzanie danych XML zostało przerwane.". It may also be called from a handler
 * that a waiting validation dispatches. A callback already running when it is called runs to
 * its end, and FinalizeDLL waits for it while it keeps dispatching the calling thread's GLib
 * main context. So a callback may wait for work it posted to the host thread's main context
 * (g_idle_add and the like); that work must not call the library. A callback must not wait for
 * the host thread in any other way (a lock the host holds around FinalizeDLL, or an event it
 * signals after FinalizeDLL returns): that deadlocks.
 *
 * When the host did not call it, its stop runs at process exit (exit() or a return from main,
 * also after a dlclose): sessions, status questions, validations, receipt pages and
 * transformations end the same way, and callbacks neither start nor run once the library's exit
 * handler has returned. A call whose work the exit ended (WaitForEnd, GetUPO with -20100,
 * XMLValidate and XMLFileValidate with "Sprawdzanie danych XML zostało przerwane.",
 * PrepareHTMLUPO with its stopped page) returns that stop result on a host thread other than the
 * main one, and a window of the library that such a thread waits in (InternetSettingsForm,
 * ShowCertList, SignSendJPK's certificate window, a message box) ends as Cancel ends it, so a
 * host that joins such a thread in its own exit handler or a static destructor ends. A call on
 * the process's main thread, when another thread exits, stays in the library (its window, if
 * any, stays shown) until the process ends as the exiting thread asked: returning would run
 * main's end a second time.
 *
 * Every wait for stopped work is bounded: a work or a call of another thread still running 30 s
 * after the stop (a fault of the library's, reported on stderr) is no longer waited for by
 * FinalizeDLL, the exit or the next call's start-up, and what it uses stays alive until it
 * ends. */
QERLINUI_API void FinalizeDLL(void);

#ifdef __cplusplus
}
#endif

#endif /* QERLINUI_H */
