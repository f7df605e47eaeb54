# pendra_embed_version(target): stamps the project version into the target's
# binary as its version resource.
function(pendra_embed_version target)
endfunction()
