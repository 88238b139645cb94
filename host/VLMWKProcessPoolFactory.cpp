#include "host/VLMWKProcessPoolFactory.h"

namespace tessarin {

VLMWKProcessPoolFactory& VLMWKProcessPoolFactory::sharedFactory() {
    // A function-local static: made once, thread-safely.
    static VLMWKProcessPoolFactory factory;
    return factory;
}

} // namespace tessarin
