// The wire layer's toolbox in one include: the packet buffer with its field
// codecs, the text helpers, the text codecs and the directory code tables.
#pragma once

#include "icq/CodeTables.h"
#include "icq/Conversions.h"
#include "icq/PacketBuffer.h"
#include "icq/TextCodecs.h"
