#include "SmtpProt.h"
