# The product's version and build number, shared by the whole build and the Windows host's
# version resource ("4.0.0+19"), and the day this version was released (the packages' change log
# and software-centre entry).
set(KIVO_VERSION 4.0.0)
set(KIVO_BUILD_NUMBER 19)
set(KIVO_RELEASE_DATE 2026-12-18)
