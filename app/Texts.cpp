/*
 * Hands every caller the same read-only set of texts.
 */
#include "app/Texts.h"

const AppTexts& Txt() {
    static const AppTexts texts;
    return texts;
}
