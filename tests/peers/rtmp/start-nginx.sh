#!/usr/bin/env bash
# Runs nginx with the RTMP module as a loopback ingest, in the foreground.
#   start-nginx.sh PORT DIR [drop]
# DIR receives the configuration, the pid file and the logs. Publishing goes
# to rtmp://127.0.0.1:PORT/live/NAME, playing from the same address.
set -euo pipefail
port="$1"
dir="$2"
module=/usr/lib/nginx/modules/ngx_rtmp_module.so
[ -f "$module" ] || { echo "start-nginx: $module is missing (libnginx-mod-rtmp)" >&2; exit 2; }
mkdir -p "$dir/logs"
cat > "$dir/nginx.conf" <<CONF
load_module $module;
master_process off;
pid $dir/nginx.pid;
error_log $dir/logs/error.log info;
events { worker_connections 256; }
rtmp {
  server {
    listen 127.0.0.1:$port;
    chunk_size 4096;
    application live {
      live on;
      record off;
      wait_key on;
      wait_video on;
    }
  }
}
CONF
exec nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;'
