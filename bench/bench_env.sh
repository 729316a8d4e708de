# The start-up the bench scripts share; sourced, not run.

# HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR under WORK: the program writes its
# key file and autostart entry there.
#   bench_home WORK
bench_home() {
    export HOME=$1/home XDG_CONFIG_HOME=$1/home/.config XDG_RUNTIME_DIR=$1/runtime
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
}

# Starts bench/'s SMTP sink on 127.0.0.1 in the background and waits for the
# port it prints; sets SINK_PID and PORT.
#   start_sink WORK SINK [ARGS...]
start_sink() {
    local work=$1
    shift
    "$@" >"$work/sink.port" &
    SINK_PID=$!
    for _ in $(seq 1 50); do [ -s "$work/sink.port" ] && break; sleep 0.1; done
    PORT=$(head -1 "$work/sink.port")
}
