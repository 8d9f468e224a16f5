// The certificate stores of this machine: one folder per store under a root. The current
// user's root is $XDG_DATA_HOME/QerlinUI/certstore (the environment variable QERLINUI_CERTSTORE
// replaces it); the machine's optional root is /etc/QerlinUI/certstore
// (QERLINUI_CERTSTORE_SYSTEM replaces it; set but empty, there is none). A store folder holds
// certificate files (".pem .crt .cer .der") and PKCS#12 files (".p12 .pfx", certificate with
// key); the key of a certificate file is the ".key" file of the same base name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "certificates/store_certificate.h"

namespace qerlin {

// Where a store lives, in the terms the store list uses: a storage type and an access type.
enum class TSBStorageType : uint8_t { stSystem = 0, stRegistry = 1, stLDAP = 2, stMemory = 3 };
enum class TSBStorageAccessType : uint8_t {
  atCurrentService = 0,
  atCurrentUser = 1,
  atCurrentUserGroupPolicy = 2,
  atLocalMachine = 3,
  atLocalMachineEnterprise = 4,
  atLocalMachineGroupPolicy = 5,
  atServices = 6,
  atUsers = 7,
};

struct CertStoreRoots {
  std::filesystem::path currentUser;
  std::filesystem::path localMachine;  // empty: the machine has no stores of its own

  // The roots the environment names (see the top of this file).
  static CertStoreRoots FromEnvironment();
};

// The folder under which a (storage type, access type) pair finds its stores: the current
// user's root for the current user, the machine's root for the local machine, in system and
// registry storage alike; nullopt for every other pair (such stores cannot be opened).
std::optional<std::filesystem::path> StoreRootFor(const CertStoreRoots& roots,
                                                  TSBStorageType storage,
                                                  TSBStorageAccessType access);

// The names of the stores: the sub-folders of the current user's root and those of the
// machine's root that the user's do not name already (in any letter case), sorted by name. When
// the user's root cannot be read, the names every system knows (ROOT, CA, MY and SPC) stand for
// its folders, in that order, followed by the machine's others.
std::vector<std::string> ListSystemStores(const CertStoreRoots& roots);

// The certificates of one store, opened for a pair, in store order: the files sorted by name,
// each with its certificates in file order. A store name matches its folder in any letter case.
// nullopt when the store cannot be opened (a pair without a root, or no such folder).
std::optional<std::vector<StoreCertificateRef>> OpenCertStore(const CertStoreRoots& roots,
                                                              TSBStorageType storage,
                                                              TSBStorageAccessType access,
                                                              const std::string& name);

}  // namespace qerlin
