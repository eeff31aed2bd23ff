components {
  id: "proxy"
  component: "/main/stage.collectionproxyc"
}
components {
  id: "script"
  component: "/main/proxy_host.scriptc"
}
