// The update server and the installer's publisher, fixed at build time.
#include "tray/update.h"

#define VELMO_WIDEN2(text) L##text
#define VELMO_WIDEN(text) VELMO_WIDEN2(text)

const wchar_t* const kUpdateBaseUrl = VELMO_WIDEN(VELMO_UPDATE_BASE_URL);
const wchar_t* const kUpdatePublisher = VELMO_WIDEN(VELMO_UPDATE_PUBLISHER);
