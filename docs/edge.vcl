vcl 4.1;

# A caching edge in front of a Renovix release origin (Varnish), as a template: render it
# with the origin's address and the times-to-live, then start Varnish with the result.
#
#   ORIGIN_HOST=127.0.0.1 ORIGIN_PORT=8080 LIST_TTL=30s MANIFEST_TTL=30s
# render: sed -e "s/@ORIGIN_HOST@/$ORIGIN_HOST/" -e "s/@ORIGIN_PORT@/$ORIGIN_PORT/" -e "s/@LIST_TTL@/$LIST_TTL/" -e "s/@MANIFEST_TTL@/$MANIFEST_TTL/" edge.vcl > edge-rendered.vcl
#   varnishd -a :80 -f "$PWD/edge-rendered.vcl" -s malloc,1g
#
# The list (KVR.S) and the manifest of a signed release (KVR.S.sig) live seconds, so that
# players see a new release soon. A signed library asks for the list by the digest its
# manifest names (KVR.S?sha256=<hex>): under that address the bytes never change, so it
# may live as long as the files, and an old manifest the edge still holds always finds its
# own list, never the next publish's. The files live long: the publisher purges those a
# release changes when uploading them, before uploading KVR.S (and then KVR.S.sig). No copy
# is served past its time-to-live: a stale list or file costs a pass, it never breaks a
# folder, but it is never worth serving.
#
# Range requests are answered from the cached file (Varnish's own range support): a single
# range gets 206; a request for several ranges gets 416, and the library then asks for
# one range at a time. The signed record of block indexes beside the list
# (KVR.S.blocks.sig) changes with it and lives as briefly as the manifest. Block indexes
# (KVR.S.blocks/) are named by their file's digest and never change: they may live as long
# as the cache keeps them.

backend origin {
    .host = "@ORIGIN_HOST@";
    .port = "@ORIGIN_PORT@";
}

sub vcl_backend_response {
    if (bereq.url ~ "(?i)/KVR\.S\?sha256=[0-9a-f]{64}$") {
        set beresp.ttl = 1h;
    } else if (bereq.url ~ "(?i)/KVR\.S$") {
        set beresp.ttl = @LIST_TTL@;
    } else if (bereq.url ~ "(?i)/KVR\.S(\.sig|\.blocks\.sig)$") {
        set beresp.ttl = @MANIFEST_TTL@;
    } else if (bereq.url ~ "(?i)/KVR\.S\.blocks/[0-9a-f]{32}$") {
        set beresp.ttl = 30d;
    } else {
        set beresp.ttl = 1h;
    }
    set beresp.grace = 0s;
    set beresp.keep = 0s;
}
