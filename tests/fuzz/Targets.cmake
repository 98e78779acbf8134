# The fuzz targets, shared by the fuzz build (CMakeLists.txt here) and the main build's hook
# (Tests.cmake): target <name> is the program <name>_fuzzer, its seeds are corpus/<name>.
set(LANYX_FUZZ_TARGETS
    protocol        # a received datagram: the dispatcher's receive path and every codec
    push            # a push body through the dispatcher into the push receiver's field reads
    bridge_frame    # the web bridge's frames as they come off its socket
    bridge_value    # a frame's values into VARIANTs and back
    ef_args         # a page's ef_ call: its arguments coerced to the declared types
    registry_hive   # a registry hive file
    lanyx_dat       # the settings file Lanyx.dat
    server_list     # the server list's XML
    web_presence    # a web-presence request text
    corvane_link    # a corvane: link
    market_control  # the reference marketplace's /control/... JSON bodies
)
