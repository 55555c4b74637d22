// The host's files as text channels need them. Designed with the channel code.
#pragma once
