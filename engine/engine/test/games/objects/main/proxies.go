components {
  id: "script"
  component: "/main/proxies.scriptc"
}
components {
  id: "itself"
  component: "/main/proxies.collectionproxyc"
}
components {
  id: "stage"
  component: "/main/stage.collectionproxyc"
}
components {
  id: "stage_again"
  component: "/main/stage.collectionproxyc"
}
