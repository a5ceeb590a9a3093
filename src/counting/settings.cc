/*
 * Fills a Settings by position, notice line first, support address second.
 */
#include "counting/run_context.h"

namespace zorvik::counting {

Settings builtInSettings() { return {ZORVIK_NOTICE_LINE, ZORVIK_SUPPORT_ADDRESS}; }

}  // namespace zorvik::counting
