/*
 * Defines the shared default options; the header's extern declaration gives this const object
 * external linkage.
 */
#include "quibcuda/imagefiles/quibimageoptions.h"

const QuibImageOptions defaultImageOptions{255.0f, 0};
