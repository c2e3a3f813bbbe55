# Fills a translated page's @PLACEHOLDERS@ at build time, as configure_file does for the
# English one: cmake -DINPUT=... -DOUTPUT=... -DLPTPANEL_DATE=... -DPROJECT_VERSION=... -P this
configure_file(${INPUT} ${OUTPUT} @ONLY)
